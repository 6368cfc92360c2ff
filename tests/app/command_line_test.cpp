// The real program's command line, run as a child process: help, version, faults
// and the start without a display, all answered before Qt starts.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <optional>

#include "child_process.h"

namespace mvgrab::testing {
namespace {

// The path of the program under test comes from the MVGRAB_PROGRAM macro, so every case runs the
// real executable rather than code linked into the test.
const QString kProgram = QStringLiteral(MVGRAB_PROGRAM);

// No display of any kind: what CI and a plain ssh session have; an English locale.
QProcessEnvironment withoutDisplay(const std::map<QString, std::optional<QString>>& locale = {
                                       {"LANG", QStringLiteral("C.UTF-8")},
                                       {"LC_ALL", std::nullopt},
                                       {"LC_MESSAGES", std::nullopt}}) {
  // An inherited QT_QPA_PLATFORM, such as offscreen, would let the child start without a display,
  // so it is unset along with both display variables.
  std::map<QString, std::optional<QString>> changes = {{"DISPLAY", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt},
                                                       {"QT_QPA_PLATFORM", std::nullopt}};
  // std::map::insert keeps a key that is already present. The display entries therefore always
  // stay unset. With the default argument this adds LANG=C.UTF-8 and unsets LC_ALL and
  // LC_MESSAGES.
  changes.insert(locale.begin(), locale.end());
  return environmentWith(changes);
}

TEST(CommandLine, AnswersBeforeQtStarts) {
  // One child run per case: its exit code, the start of its standard output, and a piece of its
  // standard error.
  struct Case {
    const char* what;
    QStringList arguments;
    int exitCode;
    const char* outStarts;    // "" when nothing is printed there
    const char* errContains;  // "" when nothing is printed there
  };
  // Help and version exit 0 and print to standard output. Every fault exits 2 and prints to
  // standard error. A Qt option followed by its value is passed over before --version, but
  // "-platform" with no value counts as unknown.
  const std::vector<Case> cases = {
      {"--help", {"--help"}, 0, "Usage: mvgrab", ""},
      {"-h", {"-h"}, 0, "Usage: mvgrab", ""},
      {"--version", {"--version"}, 0, "MVGrab 1.5\n", ""},
      {"-V", {"-V"}, 0, "MVGrab 1.5\n", ""},
      {"Qt's own option before --version",
       {"-platform", "offscreen", "--version"},
       0,
       "MVGrab 1.5\n",
       ""},
      {"an unknown option", {"--bogus"}, 2, "", "unknown option '--bogus'"},
      {"an unknown option after a good one",
       {"--style", "fusion", "-x"},
       2,
       "",
       "unknown option '-x'"},
      {"Qt's option without its value", {"-platform"}, 2, "", "unknown option '-platform'"},
      {"an address that is not the site's",
       {"http://v/watch/1"},
       2,
       "",
       "'http://v/watch/1' is not an MV, playlist or fan-club address"},
      {"a good address beside one that is not",
       {"http://v/video/1", "page"},
       2,
       "",
       "'page' is not an MV, playlist or fan-club address"},
      {"an address without a display", {"http://v/video/1"}, 2, "", "needs a graphical display"},
      {"no display", {}, 2, "", "MVGrab needs a graphical display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No display is offered to any case. An address answer that differs from "needs a graphical
    // display" shows that the address is checked before any display is sought.
    ChildRun run = runChild(kProgram, c.arguments, withoutDisplay());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // An empty expectation string is false here and means the stream must stay entirely empty.
    if (*c.outStarts) {
      EXPECT_TRUE(run.out.startsWith(QString::fromUtf8(c.outStarts))) << run.out.toStdString();
    } else {
      EXPECT_EQ(run.out, QString());
    }
    if (*c.errContains) {
      EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.errContains))) << run.err.toStdString();
      // A fault is reported as exactly one line: one newline in the whole of standard error.
      EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    } else {
      EXPECT_EQ(run.err, QString());
    }
  }
}

// --help speaks the locale's language: Chinese under a Chinese locale, English
// elsewhere; LC_ALL before LC_MESSAGES before LANG.
TEST(CommandLine, HelpFollowsTheLocale) {
  const QString zh = QStringLiteral("zh_CN.UTF-8"), en = QStringLiteral("en_US.UTF-8");
  struct Case {
    const char* what;
    std::map<QString, std::optional<QString>> locale;
    const char* outStarts;
  };
  // In the LC_ALL case, LC_MESSAGES is English and LANG is English too. Chinese output there
  // proves LC_ALL outranks both of them.
  const Case cases[] = {
      {"LANG Chinese",
       {{"LANG", zh}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}},
       "用法：mvgrab"},
      {"LANG English",
       {{"LANG", en}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}},
       "Usage: mvgrab"},
      {"LC_ALL Chinese over LANG",
       {{"LANG", en}, {"LC_ALL", zh}, {"LC_MESSAGES", en}},
       "用法：mvgrab"},
      {"LC_MESSAGES English over LANG",
       {{"LANG", zh}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", en}},
       "Usage: mvgrab"},
      {"nothing set",
       {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}},
       "Usage: mvgrab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's locale map replaces the default one. withoutDisplay still removes the display
    // variables whatever the map holds.
    ChildRun run = runChild(kProgram, {"--help"}, withoutDisplay(c.locale));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith(QString::fromUtf8(c.outStarts))) << run.out.toStdString();
  }
}

TEST(CommandLine, VersionNamesTheLibraries) {
  ChildRun run = runChild(kProgram, {"--version"}, withoutDisplay());
  ASSERT_TRUE(run.finished);
  // SkipEmptyParts drops the empty piece after the final newline. Four entries therefore means
  // exactly four non-empty lines.
  const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("MVGrab 1.5"));
  // The Qt line must name the version of the Qt library loaded at run time, read with qVersion().
  EXPECT_EQ(lines[1], QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
  EXPECT_TRUE(lines[2].contains(QRegularExpression(QStringLiteral("^libcurl \\d+\\.\\d+"))));
  EXPECT_TRUE(lines[3].contains(QRegularExpression(QStringLiteral("^PCRE2 \\d+\\.\\d+"))));
}

TEST(CommandLine, WithoutADisplayItSaysToUseAVirtualOne) {
  ChildRun run = runChild(kProgram, {}, withoutDisplay());
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 2);  // not Qt's abort (134)
  EXPECT_TRUE(run.err.contains(QStringLiteral("xvfb-run -a"))) << run.err.toStdString();
}

// DISPLAY names a display that is not there: Qt's platform cannot start and used
// to abort the program (exit 134).
TEST(CommandLine, ADisplayThatCannotBeOpenedGetsTheSameAdvice) {
  // Runs twice: once with QT_QPA_PLATFORM unset (nullopt removes it), so Qt picks its platform
  // from DISPLAY, and once with xcb forced. Both times DISPLAY names ":99".
  for (const std::optional<QString>& platform :
       {std::optional<QString>(), std::optional<QString>(QStringLiteral("xcb"))}) {
    SCOPED_TRACE(platform.value_or(QStringLiteral("no QT_QPA_PLATFORM")).toStdString());
    ChildRun run = runChild(kProgram, {},
                            environmentWith({{"DISPLAY", QStringLiteral(":99")},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", platform}}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("xvfb-run -a"))) << run.err.toStdString();
  }
}

}  // namespace
}  // namespace mvgrab::testing
