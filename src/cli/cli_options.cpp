#include "cli/cli_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace mvgrab::cli {
namespace {

Status usageError(std::string what) { return Status::failure(ErrorKind::refused, std::move(what)); }

std::optional<Quality> qualityNamed(std::string_view name) {
  if (name == "super") return Quality::super;
  if (name == "high") return Quality::high;
  if (name == "standard") return Quality::standard;
  if (name == "all") return Quality::all;
  return std::nullopt;
}

std::optional<int> parseCount(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Takes the value of one option; a usage error when it does not read.
using ValueTaker = std::function<Status(CliOptions&, const std::string&)>;

const std::map<std::string, ValueTaker>& valueOptions() {
  static const std::map<std::string, ValueTaker> options = {
      {"-q",
       [](CliOptions& o, const std::string& v) {
         o.quality = qualityNamed(v);
         return o.quality ? Status{} : usageError("-q takes super, high, standard or all");
       }},
      {"-o",
       [](CliOptions& o, const std::string& v) {
         o.outputFolder = v;
         return v.empty() ? usageError("-o takes a folder") : Status{};
       }},
      {"-c",
       [](CliOptions& o, const std::string& v) {
         const auto count = parseCount(v);
         if (!count || *count < 1 || *count > 16) return usageError("-c takes 1 to 16");
         o.connections = *count;
         return Status{};
       }},
      {"--limit-rate",
       [](CliOptions& o, const std::string& v) {
         const auto rate = parseRate(v);
         if (!rate) return usageError("--limit-rate takes a rate such as 500K or 2M");
         o.limitRate = *rate;
         return Status{};
       }},
      {"-i",
       [](CliOptions& o, const std::string& v) {
         o.inputFile = v;
         return v.empty() ? usageError("-i takes a file, or - for the standard input") : Status{};
       }},
      {"--video-host",
       [](CliOptions& o, const std::string& v) {
         o.videoHost = v;
         return Status{};
       }},
      {"--main-host",
       [](CliOptions& o, const std::string& v) {
         o.mainHost = v;
         return Status{};
       }},
  };
  return options;
}

// Long spellings of the short options.
std::string canonicalName(const std::string& name) {
  static const std::map<std::string, std::string> aliases = {
      {"--quality", "-q"}, {"--output", "-o"}, {"--connections", "-c"}, {"--input", "-i"}};
  const auto alias = aliases.find(name);
  return alias != aliases.end() ? alias->second : name;
}

}  // namespace

std::optional<std::int64_t> parseRate(std::string_view text) {
  std::int64_t scale = 1;
  if (text.ends_with('K') || text.ends_with('k')) scale = 1024;
  if (text.ends_with('M') || text.ends_with('m')) scale = 1024 * 1024;
  if (scale != 1) text.remove_suffix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0 ||
      value > (std::int64_t{1} << 40) / scale) {
    return std::nullopt;
  }
  return value * scale;
}

std::vector<std::string> addressesOfList(std::string_view content) {
  std::vector<std::string> addresses;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::string_view line = trimmed(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (!line.empty() && !line.starts_with('#')) addresses.emplace_back(line);
  }
  return addresses;
}

Result<CliOptions> parseArguments(const std::vector<std::string>& arguments) {
  CliOptions options;
  std::optional<Command> command;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (!command) {
        if (argument == "resolve") {
          command = Command::resolve;
        } else if (argument == "get") {
          command = Command::get;
        } else {
          return usageError("unknown command \"" + argument + "\" (resolve or get)");
        }
      } else {
        options.addresses.push_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      options.command = Command::help;
      return options;
    } else if (argument == "-V" || argument == "--version") {
      options.command = Command::version;
      return options;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else {
      // "--name=value" or "-x value".
      const auto equals = argument.find('=');
      const bool inlineValue = argument.starts_with("--") && equals != std::string::npos;
      const std::string name = canonicalName(inlineValue ? argument.substr(0, equals) : argument);
      const auto taker = valueOptions().find(name);
      if (taker == valueOptions().end()) return usageError("unknown option " + argument);
      std::string value;
      if (inlineValue) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return usageError(argument + " needs a value");
      }
      if (Status taken = taker->second(options, value); !taken) return taken;
    }
  }
  if (!command) return usageError("no command given (resolve or get)");
  options.command = *command;
  if (options.addresses.empty() && options.inputFile.empty()) {
    return usageError("no address given");
  }
  return options;
}

std::string usageText() {
  return R"(Usage: mvgrab-cli resolve [OPTIONS] ADDRESS...
       mvgrab-cli get [OPTIONS] ADDRESS...

Resolves MV, playlist (悦单) and fan-club (饭团) addresses of the site into file
addresses, and downloads the files over several connections with resumable state.

Commands:
  resolve           print one line per file: quality, file name, file address
  get               download the files into the output folder

Options:
  -q, --quality Q   super, high or standard: the preferred quality, falling back
                    as the window's batch preference does; all: every quality
                    (default: get super; resolve every quality of an MV page)
  -o, --output DIR  the folder the files go to (default: the current folder)
  -c, --connections N   connections per file, 1 to 16 (default 4)
      --limit-rate RATE bytes a second per file, with K or M (e.g. 500K, 2M)
  -i, --input FILE  read addresses from FILE, one a line ("-": standard input)
      --json        resolve: one JSON object per file
      --quiet       print nothing but failures
      --video-host HOST[:PORT]  the host of the MV pages
      --main-host HOST[:PORT]   the host of the video-info answers
  -h, --help        this text
  -V, --version     the program's version

The hosts come from the options, else MVGRAB_VIDEO_HOST and MVGRAB_MAIN_HOST, else
[site] videoHost and mainHost of $XDG_CONFIG_HOME/mvgrab/mvgrab.conf.

A download goes to "<name>.part" with its state in "<name>.part.state"; Ctrl-C keeps
both, and the same command run again resumes it.

Exit status: 0 every file finished or already there, 1 something failed,
2 usage error or unknown address, 130 interrupted.
)";
}

}  // namespace mvgrab::cli
