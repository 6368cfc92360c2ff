// The pieces of mvgrab-cli that need no server: its command line, the settings
// file, the output's texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/address_list.h"
#include "cli/cli_options.h"
#include "cli/cli_settings.h"
#include "cli/file_download.h"
#include "cli/printable.h"
#include "cli/progress_printer.h"
#include "resolver/settings_file.h"

namespace mvgrab::cli {
namespace {

// Options sit before and after the command, and "--" ends option reading, so "-b/video/2" is taken
// as an address. An option that is not given, such as videoHost, stays unset.
TEST(CliOptionsTest, ReadsTheCommandItsAddressesAndOptionsAnywhere) {
  const Result<CliOptions> parsed =
      parseArguments({"-f", "high", "get", "a/video/1", "-P", "out", "--limit-rate=2M", "-N", "8",
                      "-q", "--main-host", "m:80", "--", "-b/video/2"});
  ASSERT_TRUE(parsed) << parsed.reason();
  EXPECT_EQ(parsed->command, Command::get);
  EXPECT_EQ(parsed->addresses, (std::vector<std::string>{"a/video/1", "-b/video/2"}));
  EXPECT_EQ(parsed->quality, Quality::high);
  EXPECT_EQ(parsed->outputFolder, "out");
  // "2M" is 2 × 1024 × 1024 = 2097152.
  EXPECT_EQ(parsed->limitRate, 2 << 20);
  EXPECT_EQ(parsed->connections, 8);
  EXPECT_TRUE(parsed->quiet);
  EXPECT_EQ(parsed->mainHost, "m:80");
  EXPECT_FALSE(parsed->videoHost);

  // With just a command and an address, every optional field stays empty, so later code can tell a
  // value the user gave from one it must supply.
  const Result<CliOptions> defaults = parseArguments({"resolve", "x"});
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->quality);
  EXPECT_FALSE(defaults->outputFolder);  // the settings file's, else the current folder
  EXPECT_FALSE(defaults->connections);
  EXPECT_FALSE(defaults->limitRate);
  EXPECT_FALSE(defaults->json);

  // "-" is kept as written for the input file. --help turns the command into help even after "get"
  // and an address, and -V alone asks for the version.
  EXPECT_EQ(parseArguments({"get", "-i", "-"})->inputFile, "-");
  EXPECT_EQ(parseArguments({"get", "x", "--help"})->command, Command::help);
  EXPECT_EQ(parseArguments({"-V"})->command, Command::version);
}

// Each case's arguments are appended to "get a/video/1" and one property is checked. Short, spaced
// long and "=" long spellings are shown to land in the same field.
TEST(CliOptionsTest, TheShortAndLongSpellingsUsersKnowAndTheOldLongOnes) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<bool(const CliOptions&)> holds;
  };
  const Case cases[] = {
      {{"-f", "standard"}, [](const CliOptions& o) { return o.quality == Quality::standard; }},
      {{"--format=all"}, [](const CliOptions& o) { return o.quality == Quality::all; }},
      {{"--quality", "super"}, [](const CliOptions& o) { return o.quality == Quality::super; }},
      {{"--paths", "d"}, [](const CliOptions& o) { return o.outputFolder == "d"; }},
      {{"--output=d"}, [](const CliOptions& o) { return o.outputFolder == "d"; }},
      {{"--concurrent-fragments", "3"}, [](const CliOptions& o) { return o.connections == 3; }},
      {{"--connections=5"}, [](const CliOptions& o) { return o.connections == 5; }},
      {{"-r", "300K"}, [](const CliOptions& o) { return o.limitRate == 300 * 1024; }},
      {{"-a", "l.txt"}, [](const CliOptions& o) { return o.inputFile == "l.txt"; }},
      {{"--batch-file", "l.txt"}, [](const CliOptions& o) { return o.inputFile == "l.txt"; }},
      {{"--input=l.txt"}, [](const CliOptions& o) { return o.inputFile == "l.txt"; }},
      {{"--quiet"}, [](const CliOptions& o) { return o.quiet; }},
      {{"-j"}, [](const CliOptions& o) { return o.json; }},
      {{"--dump-json"}, [](const CliOptions& o) { return o.json; }},
      {{"--json"}, [](const CliOptions& o) { return o.json; }},
      // wget's -c: a download always resumes, so it changes nothing.
      {{"-c"}, [](const CliOptions& o) { return !o.connections && o.addresses.size() == 1; }},
      {{"--continue"}, [](const CliOptions& o) { return o.addresses.size() == 1; }},
      {{"--config", "my.conf"}, [](const CliOptions& o) { return o.configFile == "my.conf"; }},
      {{"--proxy", "socks5h://u:p@h:1"},
       [](const CliOptions& o) { return o.proxy == "socks5h://u:p@h:1"; }},
      {{"--ca-file=ca.pem"}, [](const CliOptions& o) { return o.caFile == "ca.pem"; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"get", "a/video/1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // The trace names the case's first argument, so a failure points at the spelling that broke.
    SCOPED_TRACE(c.arguments.front());
    const Result<CliOptions> parsed = parseArguments(arguments);
    ASSERT_TRUE(parsed) << parsed.reason();
    EXPECT_TRUE(c.holds(*parsed));
  }
}

// Every list must be refused: no command, an unknown command, no address, an option without its
// value, a quality name it does not know, 17 or "2x" connections, a negative rate, empty paths,
// -o, an unknown option, and a proxy with another scheme or a line break.
TEST(CliOptionsTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"download", "x"},
      {"get"},
      {"get", "x", "-f"},
      {"get", "x", "-f", "4k"},
      {"get", "x", "-N", "17"},
      {"get", "x", "-N", "2x"},
      {"get", "x", "--limit-rate", "-5K"},
      {"get", "x", "-P", ""},
      {"get", "x", "-o", "out"},  // -o is no longer the folder
      {"get", "x", "--colour"},
      {"get", "x", "--proxy", "ftp://h:1"},
      {"get", "x", "--proxy", "http://h:1/\n"},
      {"get", "x", "--ca-file", ""},
      {"get", "x", "--config", ""},
  };
  for (const auto& arguments : cases) {
    std::string line;
    // The arguments are joined with blanks, so the failing list reads whole in the trace.
    for (const std::string& a : arguments) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseArguments(arguments));
  }
}

// A bare number is bytes, and K or M in either case multiplies by 1024 or 1048576. Empty text, a
// unit alone, zero, fractions, G and a very large value give no rate.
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

// Lines are trimmed of blanks, tabs and carriage returns; empty lines and lines starting with #
// are dropped, and the last line needs no line end.
TEST(CliOptionsTest, AnAddressListSkipsBlankLinesAndComments) {
  EXPECT_EQ(addressesOfList("# mine\r\n a/video/1 \r\n\n\t\nb/playlist/2"),
            (std::vector<std::string>{"a/video/1", "b/playlist/2"}));
}

// A key is read only within its own section. Blanks and CR around key and value are trimmed and
// surrounding double quotes removed, and a line starting with ';' is skipped. A missing key,
// section or file gives nothing.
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

// A folder of the test's own, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = "/tmp/mvgrab-cli-unit-XXXXXX";
    // mkdtemp fills in the X's in place; if it fails, m_path stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TemporaryFolder() { std::filesystem::remove_all(m_path); }
  // Writes the content byte for byte, replacing any file of that name, and returns its full path.
  std::string file(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(m_path / name, std::ios::binary) << content;
    return (m_path / name).string();
  }
  std::filesystem::path path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The lowest speed comes from the settings file the window writes; a value that
// cannot be used leaves the default (1 KiB/s over 60 s).
TEST(SettingsFileTest, TheLowestSpeedComesFromTheDownloadSection) {
  TemporaryFolder folder;
  const struct {
    const char* content;
    std::int64_t rate;
    int seconds;
  } cases[] = {
      {"", 1024, 60},
      {"[download]\nlowestSpeedKiB=4\nlowestSpeedSeconds=20\n", 4096, 20},
      {"[download]\nlowestSpeedKiB=0\n", 0, 60},
      {"[download]\nlowestSpeedKiB=-3\nlowestSpeedSeconds=0\n", 1024, 60},
      {"[network]\nlowestSpeedKiB=9\n", 1024, 60},
  };
  // Each case gets its own numbered file, so no case reads another's content.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    CliOptions options;
    // Only configFile is set in the options, so the lowest speed can come only from that file or
    // the defaults. Cases: 4 KiB gives 4096 and 20 s is kept; 0 KiB is kept as rate 0; -3 KiB and
    // 0 s both fall back to 1024 and 60; a key in [network] is ignored.
    options.configFile = folder.file("case" + std::to_string(++n) + ".conf", c.content);
    const Result<RunSettings> run = runSettingsOf(options);
    ASSERT_TRUE(run) << run.reason();
    EXPECT_EQ(run->lowestRate, c.rate);
    EXPECT_EQ(run->lowestSpeedSeconds, c.seconds);
  }
}

TEST(SettingsFileTest, OnlyARegularFileIsReadWithOrWithoutAByteOrderMark) {
  TemporaryFolder folder;
  // The marked file starts with the UTF-8 byte order mark, which must not become part of the first
  // section name.
  const std::string plain = folder.file("plain.conf", "[download]\nfolder=/srv/mv\n");
  const std::string marked =
      folder.file("marked.conf", "\xEF\xBB\xBF[download]\nfolder=/srv/bom\n");
  const std::string fifo = (folder.path() / "fifo.conf").string();
  // A named pipe with no writer; the settings reader must turn it away by its type instead of
  // opening it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(resolver::settingsValue(plain, "download", "folder"), "/srv/mv");
  EXPECT_EQ(resolver::settingsValue(marked, "download", "folder"), "/srv/bom");
  // A FIFO with no writer would block an ordinary open for ever: it is not read.
  EXPECT_EQ(resolver::settingsValue(fifo, "download", "folder"), std::nullopt);
  // A folder is not a regular file either and gives nothing.
  EXPECT_EQ(resolver::settingsValue(folder.path().string(), "download", "folder"), std::nullopt);
  EXPECT_TRUE(resolver::settingsText(plain));
  EXPECT_FALSE(resolver::settingsText(fifo));
}

TEST(AddressListTest, ReadsLineByLineWithinItsBounds) {
  TemporaryFolder folder;
  struct Case {
    std::string name, content;
    AddressList::Problem problem;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"lines",
       "# mine\r\n a/video/1 \n\nb/video/2",
       AddressList::Problem::none,
       {"a/video/1", "b/video/2"}},
      {"a line at the bound",
       std::string(16, 'x') + "\n",
       AddressList::Problem::none,
       {std::string(16, 'x')}},
      {"a line past the bound",
       "a\n" + std::string(17, 'x') + "\n",
       AddressList::Problem::lineTooLong,
       {}},
      {"a last line past the bound without its end",
       std::string(17, 'x'),
       AddressList::Problem::lineTooLong,
       {}},
      {"more than the list may hold", std::string(70, '\n'), AddressList::Problem::tooLarge, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ::open(folder.file("list", c.content).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // 16 bounds one line and 64 the whole list. Sixteen x's pass while seventeen fail as
    // lineTooLong, with or without a line end, and seventy newlines are 70 bytes, over 64, though
    // each line is empty.
    const AddressList list = readAddressList(fd, 16, 64);
    ::close(fd);
    EXPECT_EQ(list.problem, c.problem);
    // Any problem leaves the list empty, even the "a" read before the long line.
    EXPECT_EQ(list.addresses, c.addresses);
  }
  // Opening by path: a folder is named as such, /dev/zero never ends a line and so fails as
  // lineTooLong instead of being read for ever, and a missing file is unreadable.
  EXPECT_EQ(readAddressListAt(folder.path().string()).problem, AddressList::Problem::folder);
  EXPECT_EQ(readAddressListAt("/dev/zero").problem, AddressList::Problem::lineTooLong);
  EXPECT_EQ(readAddressListAt((folder.path() / "missing").string()).problem,
            AddressList::Problem::unreadable);
}

TEST(PrintableTest, ControlCharactersNeverReachTheOutput) {
  // ASCII control bytes and DEL become %XX (CR %0D, LF %0A, DEL %7F), while the blank and other
  // UTF-8 text stay.
  EXPECT_EQ(printable("http://a/b\r\nc\x7f d"), "http://a/b%0D%0Ac%7F d");
  EXPECT_EQ(printable("晴天"), "晴天");
  // Direction controls and line separators would make a line read otherwise.
  EXPECT_EQ(printable("a\u202Egpj.exe\u200E\u2066\u2069\u2028\u2029b"), "a_gpj.exe_____b");
  // The code points next to those replaced stay as they are, so the replacement goes by code
  // point, not by range.
  EXPECT_EQ(printable("\u2027\u202F\u2065"), "\u2027\u202F\u2065");
  EXPECT_EQ(jsonString("a\u202Eb\u2069\u2028"), R"("a\u202eb\u2069\u2028")");
  EXPECT_EQ(jsonString("a\"b\\c\n\x01晴"), R"("a\"b\\c\u000a\u0001晴")");
}

// What the printer wrote, through a memory stream.
class PrinterOutput {
 public:
  // open_memstream gives FILE streams that grow a heap buffer and store its address and size into
  // the fields on flush or close, so the printer writes as to a real file.
  PrinterOutput()
      : m_out(open_memstream(&m_outText, &m_outSize)),
        m_err(open_memstream(&m_errText, &m_errSize)) {}
  // The streams are closed before the buffers are freed, because closing writes the final buffer
  // address into the fields.
  ~PrinterOutput() {
    std::fclose(m_out);
    std::fclose(m_err);
    std::free(m_outText);
    std::free(m_errText);
  }
  std::FILE* out() { return m_out; }
  std::FILE* err() { return m_err; }
  // The flush brings the buffer address and size up to date; without it, text still held in the
  // stream's buffer would be missing.
  std::string outText() {
    std::fflush(m_out);
    return {m_outText, m_outSize};
  }
  std::string errText() {
    std::fflush(m_err);
    return {m_errText, m_errSize};
  }

 private:
  // Declared before the streams, so these fields hold their initial values before open_memstream
  // is given their addresses.
  char* m_outText = nullptr;
  std::size_t m_outSize = 0;
  char* m_errText = nullptr;
  std::size_t m_errSize = 0;
  std::FILE* m_out;
  std::FILE* m_err;
};

// Drives each kind of line once: a start, progress at 1 and 2 MiB of 4 MiB at 1 MiB/s, a finish, a
// skip and a failure.
void printOneFile(ProgressPrinter& printer) {
  printer.started("a.flv", false, 0);
  printer.progress("a.flv", 1 << 20, 4 << 20, 1 << 20);
  printer.progress("a.flv", 2 << 20, 4 << 20, 1 << 20);
  printer.finished("a.flv", 4 << 20);
  printer.skipped("b.flv");
  printer.failed("c.flv", "HTTP 404");
}

// Not a terminal: progress updates print nothing. Start, finish and skip each print one line on
// out, and the failure goes to err after the program's name.
TEST(ProgressPrinterTest, OneLinePerStartAndEndWhenNotATerminal) {
  PrinterOutput output;
  ProgressPrinter printer(output.out(), output.err(), false, false, 0, Language::english);
  printOneFile(printer);
  EXPECT_EQ(output.outText(),
            "downloading a.flv\nfinished a.flv 4.0 MB\nb.flv: already downloaded\n");
  EXPECT_EQ(output.errText(), "mvgrab-cli: failed c.flv: HTTP 404\n");
}

// Each redraw starts with \r and ends with ESC[K to clear the rest of the line, and beginFile(2,
// 3) adds "[2/3]". At 1 MiB of 4 MiB the 20-cell bar has 5 marks and (4 − 1) MiB at 1 MiB/s leaves
// 0:03. The finish first clears the redrawn line.
TEST(ProgressPrinterTest, OneLineRedrawnInPlaceOnATerminalWithItsPlaceABarAndTheTimeLeft) {
  PrinterOutput output;
  ProgressPrinter printer(output.out(), output.err(), true, false, 0, Language::english);
  printer.beginFile(2, 3);
  printOneFile(printer);
  EXPECT_EQ(output.outText(),
            "\r[2/3] a.flv  0 B  0 B/s\x1b[K"
            "\r[2/3] a.flv  [#####---------------] 25%  1.0 MB/4.0 MB  1.0 MB/s  0:03 left\x1b[K"
            "\r[2/3] a.flv  [##########----------] 50%  2.0 MB/4.0 MB  1.0 MB/s  0:02 left\x1b[K"
            "\r\x1b[K[2/3] finished a.flv 4.0 MB\n"
            "[2/3] b.flv: already downloaded\n");
  EXPECT_EQ(output.errText(), "mvgrab-cli: [2/3] failed c.flv: HTTP 404\n");
}

// The failure goes to err, so out holds only the per-file lines and then the summary, both in the
// case's language.
TEST(ProgressPrinterTest, ASummaryOfTheFilesInTheLanguageOfTheMessages) {
  struct Case {
    Language language;
    std::string lines, summary;
  };
  const Case cases[] = {
      {Language::english, "[1/2] downloading a.flv\n[1/2] finished a.flv 1000 B\n",
       "2 files: 1 finished, 1 failed, 1000 B in all\n"},
      {Language::chinese, "[1/2] 下载 a.flv\n[1/2] 完成 a.flv 1000 B\n",
       "2 个文件：1 完成，1 失败，共 1000 B\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    PrinterOutput output;
    ProgressPrinter printer(output.out(), output.err(), false, false, 0, c.language);
    printer.beginFile(1, 2);
    printer.started("a.flv", false, 0);
    printer.finished("a.flv", 1000);
    printer.beginFile(2, 2);
    printer.failed("b.flv", "HTTP 404");
    printer.summary();
    EXPECT_EQ(output.outText(), c.lines + c.summary);
  }
  PrinterOutput many;
  ProgressPrinter printer(many.out(), many.err(), false, false, 0, Language::chinese);
  // Four files of 13,075,000 bytes make 52,300,000 bytes, and 52,300,000 / 1,048,576 ≈ 49.88 shows
  // as 49.9 MB. The skipped file is counted apart from the finished ones.
  for (int i = 0; i < 4; ++i) printer.finished("x", 13'075'000);
  printer.skipped("y");
  printer.failed("z", "HTTP 404");
  printer.summary();
  EXPECT_NE(many.outText().find("6 个文件：4 完成，1 已存在，1 失败，共 49.9 MB\n"),
            std::string::npos)
      << many.outText();
}

TEST(ProgressPrinterTest, SizesTakeTheUnitOfTheirMagnitude) {
  // Whole bytes below 1024, then KB and MB with one decimal and GB with two: 1536 / 1024 = 1.5 KB.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 B"},
      {1000, "1000 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {52'300'000, "49.9 MB"},
      {std::int64_t{3} << 30, "3.00 GB"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(ProgressPrinter::sizeText(bytes), text);
  }
}

// The engine refuses the address before anything is sent or written: the line names
// the engine's own reason, in the language of the messages.
TEST(FileDownloadTest, AnAddressTheEngineRefusesFailsWithTheEnginesReason) {
  struct Case {
    Language language;
    std::string line;
  };
  const Case cases[] = {
      {Language::english, "mvgrab-cli: failed x.flv: not an http or https address with a host\n"},
      {Language::chinese, "mvgrab-cli: 失败 x.flv：不是带主机名的 http 或 https 地址\n"},
  };
  // The process id keeps the name apart from other runs; the final check shows the refused address
  // created no folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("mvgrab-refused-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PrinterOutput output;
    ProgressPrinter printer(output.out(), output.err(), false, false, 0, c.language);
    FileRow row;
    row.rowTitle = "x";
    row.address = "ftp://127.0.0.1/x.flv";
    DownloadSettings settings;
    settings.folder = folder.string();
    // Never set, so only the address decides the outcome.
    const std::atomic<bool> interruption{false};
    EXPECT_EQ(downloadFile(row, settings, printer, interruption), FileOutcome::failed);
    EXPECT_EQ(output.errText(), c.line);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(MessagesTest, TheLanguageFollowsTheLocaleOfMessages) {
  // Both zh locales give Chinese; the C, English and empty locales give English.
  EXPECT_EQ(languageOfLocale("zh_CN.UTF-8"), Language::chinese);
  EXPECT_EQ(languageOfLocale("zh_TW"), Language::chinese);
  EXPECT_EQ(languageOfLocale("C.UTF-8"), Language::english);
  EXPECT_EQ(languageOfLocale("en_US.UTF-8"), Language::english);
  EXPECT_EQ(languageOfLocale(""), Language::english);
  // %s and %d are filled in order from the list; a % followed by neither stays as written.
  EXPECT_EQ(formatted("%s: %d of %s", {"a", "1", "b"}), "a: 1 of b");
  EXPECT_EQ(formatted("100% %s", {"x"}), "100% x");
}

// A text missing from one language's table would be a null the printer falls over.
TEST(MessagesTest, EveryTextIsThereInBothLanguages) {
  for (const Language language : {Language::english, Language::chinese}) {
    const Messages& texts = messagesIn(language);
    // Reads Messages as a plain run of const char* fields, which holds only while every member of
    // Messages is such a pointer.
    const auto* first = reinterpret_cast<const char* const*>(&texts);
    for (std::size_t i = 0; i < sizeof(Messages) / sizeof(const char*); ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(first[i], nullptr);
      // Each text must also be non-empty.
      EXPECT_NE(first[i][0], '\0');
    }
  }
}

TEST(ProgressPrinterTest, QuietPrintsOnlyFailures) {
  PrinterOutput output;
  // Quiet on a terminal: no progress, note or summary reaches out, but failures still reach err.
  ProgressPrinter printer(output.out(), output.err(), true, true, 0, Language::english);
  printOneFile(printer);
  printer.note("cannot resume");
  printer.summary();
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
  // The result is always narrower than the width, 0 meaning no limit. Chinese and Korean
  // characters take two columns, so "晴天ab" in 5 keeps "晴天" (4), and in 4 only "晴" (2). "é1" in 3
  // is kept: é is one column though two bytes.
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
  // figures: "  [##########----------] 50%  1 B/2 B  0 B/s"
  ProgressPrinter printer(output.out(), output.err(), true, false, 41, Language::english);
  printer.progress("[超清]晴天.flv", 1, 2, 0);
  EXPECT_EQ(output.outText(), "\r  [##########----------] 50%  1 B/2 B  0\x1b[K");
  PrinterOutput wide;
  // 54 columns leave 53, and the 44 of the figures leave 9 for the name. "[超清]晴" takes 8, and the
  // next wide character would make 10.
  ProgressPrinter widePrinter(wide.out(), wide.err(), true, false, 54, Language::english);
  widePrinter.progress("[超清]晴天.flv", 1, 2, 0);
  EXPECT_EQ(wide.outText(), "\r[超清]晴  [##########----------] 50%  1 B/2 B  0 B/s\x1b[K");
}

TEST(ProgressPrinterTest, TimeLeft) {
  // The first argument over the second gives the seconds: zero as the second gives no text, and
  // 1/1000 s shows as a whole 0:01. Hours appear only when needed, and the Chinese text puts its
  // word first.
  EXPECT_EQ(ProgressPrinter::timeLeft(10, 0), "");
  EXPECT_EQ(ProgressPrinter::timeLeft(65, 1), "1:05 left");
  EXPECT_EQ(ProgressPrinter::timeLeft(3 * 3600 + 7, 1), "3:00:07 left");
  EXPECT_EQ(ProgressPrinter::timeLeft(1, 1000), "0:01 left");
  EXPECT_EQ(ProgressPrinter::timeLeft(65, 1, Language::chinese), "剩余 1:05");
}

}  // namespace
}  // namespace mvgrab::cli
