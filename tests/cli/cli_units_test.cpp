// The pieces of mvgrab-cli that need no server: its command line, the settings
// file, the output's texts.

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli_options.h"
#include "cli/printable.h"
#include "cli/progress_printer.h"
#include "resolver/settings_file.h"

namespace mvgrab::cli {
namespace {

TEST(CliOptionsTest, ReadsTheCommandItsAddressesAndOptionsAnywhere) {
  const Result<CliOptions> parsed =
      parseArguments({"-q", "high", "get", "a/video/1", "-o", "out", "--limit-rate=2M", "-c", "8",
                      "--quiet", "--main-host", "m:80", "--", "-b/video/2"});
  ASSERT_TRUE(parsed) << parsed.reason();
  EXPECT_EQ(parsed->command, Command::get);
  EXPECT_EQ(parsed->addresses, (std::vector<std::string>{"a/video/1", "-b/video/2"}));
  EXPECT_EQ(parsed->quality, Quality::high);
  EXPECT_EQ(parsed->outputFolder, "out");
  EXPECT_EQ(parsed->limitRate, 2 << 20);
  EXPECT_EQ(parsed->connections, 8);
  EXPECT_TRUE(parsed->quiet);
  EXPECT_EQ(parsed->mainHost, "m:80");
  EXPECT_FALSE(parsed->videoHost);

  const Result<CliOptions> defaults = parseArguments({"resolve", "x"});
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->quality);
  EXPECT_EQ(defaults->outputFolder, ".");
  EXPECT_EQ(defaults->connections, 4);
  EXPECT_EQ(defaults->limitRate, 0);
  EXPECT_FALSE(defaults->json);

  EXPECT_EQ(parseArguments({"get", "-i", "-"})->inputFile, "-");
  EXPECT_EQ(parseArguments({"get", "x", "--help"})->command, Command::help);
  EXPECT_EQ(parseArguments({"-V"})->command, Command::version);
}

TEST(CliOptionsTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"download", "x"},
      {"get"},
      {"get", "x", "-q"},
      {"get", "x", "-q", "4k"},
      {"get", "x", "-c", "17"},
      {"get", "x", "-c", "2x"},
      {"get", "x", "--limit-rate", "-5K"},
      {"get", "x", "-o", ""},
      {"get", "x", "--colour"},
  };
  for (const auto& arguments : cases) {
    std::string line;
    for (const std::string& a : arguments) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseArguments(arguments));
  }
}

TEST(CliOptionsTest, Rates) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"500", 500},
      {"300K", 300 * 1024},
      {"300k", 300 * 1024},
      {"2M", 2 << 20},
      {"2m", 2 << 20},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"0", std::nullopt},
      {"1.5M", std::nullopt},
      {"2G", std::nullopt},
      {"99999999999M", std::nullopt},
  };
  for (const auto& [text, rate] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseRate(text), rate);
  }
}

TEST(CliOptionsTest, AnAddressListSkipsBlankLinesAndComments) {
  EXPECT_EQ(addressesOfList("# mine\r\n a/video/1 \r\n\n\t\nb/playlist/2"),
            (std::vector<std::string>{"a/video/1", "b/playlist/2"}));
}

TEST(SettingsFileTest, ReadsAPlainValueOfItsSection) {
  const std::string content =
      "[General]\nvideoHost=general:1\n\n[site]\r\n videoHost = a.example:8080 \r\n"
      "mainHost=\"b.example\"\n;videoHost=commented\n[other]\nmainHost=c\n";
  struct Case {
    std::string section, key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"site", "videoHost", "a.example:8080"}, {"site", "mainHost", "b.example"},
      {"General", "videoHost", "general:1"},   {"other", "mainHost", "c"},
      {"site", "proxy", std::nullopt},         {"missing", "videoHost", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    EXPECT_EQ(resolver::iniValue(content, c.section, c.key), c.value);
  }
  EXPECT_EQ(resolver::settingsValue("/nonexistent/mvgrab.conf", "site", "videoHost"), std::nullopt);
}

TEST(PrintableTest, ControlCharactersNeverReachTheOutput) {
  EXPECT_EQ(printable("http://a/b\r\nc\x7f d"), "http://a/b%0D%0Ac%7F d");
  EXPECT_EQ(printable("晴天"), "晴天");
  EXPECT_EQ(jsonString("a\"b\\c\n\x01晴"), R"("a\"b\\c\u000a\u0001晴")");
}

// What the printer wrote, through a memory stream.
class PrinterOutput {
 public:
  PrinterOutput()
      : m_out(open_memstream(&m_outText, &m_outSize)),
        m_err(open_memstream(&m_errText, &m_errSize)) {}
  ~PrinterOutput() {
    std::fclose(m_out);
    std::fclose(m_err);
    std::free(m_outText);
    std::free(m_errText);
  }
  std::FILE* out() { return m_out; }
  std::FILE* err() { return m_err; }
  std::string outText() {
    std::fflush(m_out);
    return {m_outText, m_outSize};
  }
  std::string errText() {
    std::fflush(m_err);
    return {m_errText, m_errSize};
  }

 private:
  char* m_outText = nullptr;
  std::size_t m_outSize = 0;
  char* m_errText = nullptr;
  std::size_t m_errSize = 0;
  std::FILE* m_out;
  std::FILE* m_err;
};

void printOneFile(ProgressPrinter& printer) {
  printer.started("a.flv", false, 0);
  printer.progress("a.flv", 1 << 20, 4 << 20, 1 << 20);
  printer.progress("a.flv", 2 << 20, 4 << 20, 1 << 20);
  printer.finished("a.flv", 4 << 20);
  printer.skipped("b.flv");
  printer.failed("c.flv", "HTTP 404");
}

TEST(ProgressPrinterTest, OneLinePerStartAndEndWhenNotATerminal) {
  PrinterOutput output;
  ProgressPrinter printer(output.out(), output.err(), false, false);
  printOneFile(printer);
  EXPECT_EQ(output.outText(), "downloading a.flv\nfinished a.flv 4MB\nb.flv: already downloaded\n");
  EXPECT_EQ(output.errText(), "mvgrab-cli: failed c.flv: HTTP 404\n");
}

TEST(ProgressPrinterTest, OneLineRedrawnInPlaceOnATerminal) {
  PrinterOutput output;
  ProgressPrinter printer(output.out(), output.err(), true, false);
  printOneFile(printer);
  EXPECT_EQ(output.outText(),
            "\ra.flv  0MB  0KB/S\x1b[K"
            "\ra.flv  25%  1MB/4MB  1024KB/S  0:03 left\x1b[K"
            "\ra.flv  50%  2MB/4MB  1024KB/S  0:02 left\x1b[K"
            "\r\x1b[Kfinished a.flv 4MB\n"
            "b.flv: already downloaded\n");
}

TEST(ProgressPrinterTest, QuietPrintsOnlyFailures) {
  PrinterOutput output;
  ProgressPrinter printer(output.out(), output.err(), true, true);
  printOneFile(printer);
  printer.note("cannot resume");
  EXPECT_EQ(output.outText(), "");
  EXPECT_EQ(output.errText(), "mvgrab-cli: failed c.flv: HTTP 404\n");
}

TEST(ProgressPrinterTest, ARedrawnLineNeverReachesTheTerminalsWidth) {
  const std::string korean = "좋은 날";  // two wide characters, a blank, one wide
  struct Case {
    std::string line;
    int columns;
    std::string shown;
  };
  const Case cases[] = {
      {"abcdef", 0, "abcdef"}, {"abcdef", 7, "abcdef"}, {"abcdef", 6, "abcde"},
      {"晴天ab", 6, "晴天a"},  {"晴天ab", 5, "晴天"},   {"晴天ab", 4, "晴"},
      {korean, 6, "좋은 "},    {"é1", 3, "é1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " in " + std::to_string(c.columns));
    EXPECT_EQ(ProgressPrinter::clipped(c.line, c.columns), c.shown);
  }
  PrinterOutput output;
  // The name gives way to the figures first.
  ProgressPrinter printer(output.out(), output.err(), true, false, 20);
  printer.progress("[超清]晴天.flv", 1, 2, 0);  // figures: "  50%  0MB/0MB  0KB/S"
  EXPECT_EQ(output.outText(), "\r  50%  0MB/0MB  0KB\x1b[K");
  PrinterOutput wide;
  ProgressPrinter widePrinter(wide.out(), wide.err(), true, false, 30);
  widePrinter.progress("[超清]晴天.flv", 1, 2, 0);
  EXPECT_EQ(wide.outText(), "\r[超清]晴  50%  0MB/0MB  0KB/S\x1b[K");
}

TEST(ProgressPrinterTest, TimeLeft) {
  EXPECT_EQ(ProgressPrinter::timeLeft(10, 0), "");
  EXPECT_EQ(ProgressPrinter::timeLeft(65, 1), "1:05 left");
  EXPECT_EQ(ProgressPrinter::timeLeft(3 * 3600 + 7, 1), "3:00:07 left");
  EXPECT_EQ(ProgressPrinter::timeLeft(1, 1000), "0:01 left");
}

}  // namespace
}  // namespace mvgrab::cli
