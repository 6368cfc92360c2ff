#include "cli/cli_options.h"

#include <charconv>
#include <functional>
#include <map>

#include "web/network_settings.h"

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

Status takeFolder(std::optional<std::string>& into, const std::string& v, const char* option) {
  into = v;
  return v.empty() ? usageError(std::string(option) + " takes a folder") : Status{};
}

const std::map<std::string, ValueTaker>& valueOptions() {
  static const std::map<std::string, ValueTaker> options = {
      {"-f",
       [](CliOptions& o, const std::string& v) {
         o.quality = qualityNamed(v);
         return o.quality ? Status{} : usageError("-f takes super, high, standard or all");
       }},
      {"-P",
       [](CliOptions& o, const std::string& v) { return takeFolder(o.outputFolder, v, "-P"); }},
      {"-N",
       [](CliOptions& o, const std::string& v) {
         const auto count = parseCount(v);
         if (!count || *count < 1 || *count > 16) return usageError("-N takes 1 to 16");
         o.connections = *count;
         return Status{};
       }},
      {"-r",
       [](CliOptions& o, const std::string& v) {
         const auto rate = parseRate(v);
         if (!rate) return usageError("--limit-rate takes a rate such as 500K or 2M");
         o.limitRate = *rate;
         return Status{};
       }},
      {"-a",
       [](CliOptions& o, const std::string& v) {
         o.inputFile = v;
         return v.empty() ? usageError("-a takes a file, or - for the standard input") : Status{};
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
      {"--config",
       [](CliOptions& o, const std::string& v) {
         o.configFile = v;
         return v.empty() ? usageError("--config takes a settings file") : Status{};
       }},
      {"--proxy",
       [](CliOptions& o, const std::string& v) {
         o.proxy = v;
         if (v.empty() || web::isProxySetting(v)) return Status{};
         return usageError(
             "--proxy takes http://, https:// or socks5h://[USER:PASSWORD@]HOST[:PORT]");
       }},
      {"--ca-file",
       [](CliOptions& o, const std::string& v) {
         o.caFile = v;
         return v.empty() ? usageError("--ca-file takes a PEM file") : Status{};
       }},
  };
  return options;
}

// The other spellings of the options that take a value: the long ones users know
// from other download programs, and this program's earlier ones.
std::string canonicalName(const std::string& name) {
  static const std::map<std::string, std::string> aliases = {{"--format", "-f"},
                                                             {"--quality", "-f"},
                                                             {"--paths", "-P"},
                                                             {"--output", "-P"},
                                                             {"--concurrent-fragments", "-N"},
                                                             {"--connections", "-N"},
                                                             {"--limit-rate", "-r"},
                                                             {"--batch-file", "-a"},
                                                             {"-i", "-a"},
                                                             {"--input", "-a"}};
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
    } else if (argument == "-j" || argument == "--dump-json" || argument == "--json") {
      options.json = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--no-inhibit") {
      options.inhibitSleep = false;
    } else if (argument == "-c" || argument == "--continue") {
      // A download always goes on from what an earlier run kept.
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
  get               download the files into the folder

Options:
  -f, --format Q    super, high or standard: the preferred quality, falling back
                    as the window's batch preference does; all: every quality
                    (default: get super; resolve every quality of an MV page)
  -P, --paths DIR   the folder the files go to (default: [download] folder of the
                    settings file, else the current folder)
  -N, --concurrent-fragments N   connections per file, 1 to 16 (default:
                    [download] connectionsNew, else 4)
  -r, --limit-rate RATE   bytes a second per file, with K or M (e.g. 500K, 2M)
                    (default: [download] speedLimitKiB, else none)
  -a, --batch-file FILE   read addresses from FILE, one a line ("-": standard
                    input); a line may hold 64 KiB, the list 16 MiB
  -c, --continue    accepted and ignored: a download always resumes
  -j, --dump-json   resolve: one JSON object per file
  -q, --quiet       print nothing but failures
      --no-inhibit  let the computer sleep while files come (by default get
                    holds logind's sleep inhibitor while it downloads)
      --proxy URL   http://, https:// or socks5h://[USER:PASSWORD@]HOST[:PORT]
                    (default: [network] proxy, else the environment's
                    http_proxy, https_proxy, all_proxy and no_proxy)
      --ca-file FILE    PEM authorities trusted besides the system's
                    (default: [network] caFile)
      --config FILE     the settings file to read instead of the window's
      --video-host HOST[:PORT]  the host of the MV pages
      --main-host HOST[:PORT]   the host of the video-info answers
  -h, --help        this text
  -V, --version     the program's version

Earlier spellings still read: --quality, --output, --connections, -i and --input,
--json. The short -o is gone (-P); -c no longer counts connections (-N) and -q
no longer names the quality (-f).

The settings file is $XDG_CONFIG_HOME/mvgrab/mvgrab.conf (~/.config when unset),
the window's own; --config names another. The hosts come from the options, else
MVGRAB_VIDEO_HOST and MVGRAB_MAIN_HOST, else [site] videoHost and mainHost.

A download goes to "<name>.part" with its state in "<name>.part.state"; Ctrl-C keeps
both, and the same command run again resumes it.

Messages are in Chinese when LC_ALL, LC_MESSAGES or LANG (the first one set)
names a zh_* locale, in English otherwise.

Exit status: 0 every file finished or already there, 1 something failed (also
when the standard output could not be written), 2 usage error or unknown
address, 130 interrupted.
)";
}

}  // namespace mvgrab::cli
