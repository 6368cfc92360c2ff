/*
 * Gives a test a temporary folder tree, where paths relative to its root become folders or files,
 * and a guard that changes environment variables and restores each when it is destroyed.
 */
#pragma once
// A temporary folder tree for a test, and environment variables changed for the
// length of a test and restored afterwards.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace mvgrab::testing {

class TemporaryTree {
 public:
  TemporaryTree() { EXPECT_TRUE(m_root.isValid()); }
  // With no argument this is the root followed by a slash.
  std::string path(const std::string& relative = "") const {
    return (m_root.path() + QLatin1Char('/') + QString::fromStdString(relative)).toStdString();
  }
  std::string folder(const std::string& relative) const {
    QDir().mkpath(QString::fromStdString(path(relative)));
    return path(relative);
  }
  // Makes missing parent folders first, so "bin/tool" works in an empty tree; returns the full
  // path.
  std::string file(const std::string& relative, const QByteArray& contents = {},
                   bool executable = false) const {
    const QString name = QString::fromStdString(path(relative));
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile out(name);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(contents);
    out.close();
    if (executable) out.setPermissions(out.permissions() | QFile::ExeOwner | QFile::ExeUser);
    return name.toStdString();
  }

 private:
  QTemporaryDir m_root;
};

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Restores each name that set touched to its value before the first change, or unsets it if it
  // had none.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // A value sets the variable, nothing unsets it.
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change to a name saves the old value, so setting it twice still restores the
    // original.
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace mvgrab::testing
