/*
 * Turns the argument list into CliOptions. The first word that is not an option names the command
 * (resolve, get or history), and each later one is an address. Flags set booleans, and other
 * options are mapped by canonicalName to one spelling, then handed to a table of takers that store
 * the value or return a usage error. help and version end the parse at once. After the loop a
 * command must be present, and every command except history needs an address or an -a file.
 * addressesOfList is also what the address-list reader calls line by line.
 */
#include "cli/cli_options.h"

#include <charconv>
#include <functional>
#include <map>

#include "cli/archive_messages.h"
#include "cli/messages.h"
#include "web/network_settings.h"

namespace mvgrab::cli {
namespace {

// Every parse failure goes through here, so all of them share one cause with the message as its
// detail.
Status usageError(std::string what) {
  return Status::failure(Cause::inItsOwnWords, std::move(what));
}

// Only these four exact lowercase names read; "High" or "best" gives nullopt, which the -f taker
// turns into a usage error.
std::optional<Quality> qualityNamed(std::string_view name) {
  if (name == "super") return Quality::super;
  if (name == "high") return Quality::high;
  if (name == "standard") return Quality::standard;
  if (name == "all") return Quality::all;
  return std::nullopt;
}

// A plain decimal int with nothing after it: "4" reads, but "4x", "" and " 4" do not; "-2" parses
// and is left to the -N range check.
std::optional<int> parseCount(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strips spaces, tabs and carriage returns at both ends, so a list saved with CRLF line ends still
// gives clean addresses: " \tabc\r" becomes "abc".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Takes the value of one option; a usage error when it does not read.
using ValueTaker = std::function<Status(CliOptions&, const std::string&)>;

// The value is stored even when empty; the usage error returned then ends the parse.
Status takeFolder(std::optional<std::string>& into, const std::string& v, const char* option) {
  into = v;
  return v.empty() ? usageError(formatted(messages().takesFolder, {option})) : Status{};
}

// Built once, on first use, and keyed by the short names only; the long spellings reach it through
// canonicalName.
const std::map<std::string, ValueTaker>& valueOptions() {
  static const std::map<std::string, ValueTaker> options = {
      {"-f",
       [](CliOptions& o, const std::string& v) {
         o.quality = qualityNamed(v);
         return o.quality ? Status{} : usageError(messages().qualityChoice);
       }},
      {"-P",
       [](CliOptions& o, const std::string& v) { return takeFolder(o.outputFolder, v, "-P"); }},
      {"-N",
       [](CliOptions& o, const std::string& v) {
         const auto count = parseCount(v);
         // "0", "17" and "-2" all fail; 16 is the most taken.
         if (!count || *count < 1 || *count > 16) return usageError(messages().connectionsRange);
         o.connections = *count;
         return Status{};
       }},
      {"-r",
       [](CliOptions& o, const std::string& v) {
         const auto rate = parseRate(v);
         if (!rate) return usageError(messages().rateForm);
         o.limitRate = *rate;
         return Status{};
       }},
      {"-a",
       [](CliOptions& o, const std::string& v) {
         o.inputFile = v;
         return v.empty() ? usageError(messages().batchFileForm) : Status{};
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
         return v.empty() ? usageError(messages().configForm) : Status{};
       }},
      {"--proxy",
       [](CliOptions& o, const std::string& v) {
         o.proxy = v;
         // An empty value is accepted without the check; any other value must pass isProxySetting.
         if (v.empty() || web::isProxySetting(v)) return Status{};
         return usageError(messages().proxyForm);
       }},
      {"--download-archive",
       [](CliOptions& o, const std::string& v) {
         o.archiveFile = v;
         // Naming an archive turns it back on after an earlier --no-download-archive, but a
         // --no-download-archive after this one still turns it off.
         o.useArchive = true;
         return v.empty() ? usageError(archiveMessages().archiveForm) : Status{};
       }},
      {"--ca-file",
       [](CliOptions& o, const std::string& v) {
         o.caFile = v;
         return v.empty() ? usageError(messages().caFileForm) : Status{};
       }},
  };
  return options;
}

// The other spellings of the options that take a value: the long ones users know
// from other download programs, and this program's earlier ones.
std::string canonicalName(const std::string& name) {
  // Only value-taking options have aliases; any other name, known or not, comes back unchanged.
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

// The suffix is read from the last character only, then dropped, and what remains must be a whole
// positive number. The cap is 2^40 bytes a second after scaling, compared as value > 2^40 / scale
// so that value * scale cannot overflow. For example "2M" is 2 × 1048576 = 2097152, while
// "1048577M" fails because 1048577 > 1048576. A bare "K" leaves empty text and fails.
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

// Cuts off one line per pass up to its newline, and the last line needs none; empty content gives
// no addresses. For example "a\n\n  # x\n b " yields "a" and "b".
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
    // A lone "-" is one character long, so it counts as a word, not an option; after "--" every
    // argument is a word, even one that starts with '-'.
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (!command) {
        if (argument == "resolve") {
          command = Command::resolve;
        } else if (argument == "get") {
          command = Command::get;
        } else if (argument == "history") {
          command = Command::history;
        } else {
          return usageError(formatted(messages().unknownCommand, {argument}));
        }
      } else {
        options.addresses.push_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      // help and version return at once without reading further, though an error in an option
      // before them has already been returned.
      options.command = Command::help;
      return options;
    } else if (argument == "-V" || argument == "--version") {
      options.command = Command::version;
      return options;
    } else if (argument == "-j" || argument == "--dump-json" || argument == "--json") {
      options.json = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--no-download-archive" || argument == "--no-archive") {
      options.useArchive = false;
    } else if (argument == "--no-inhibit") {
      options.inhibitSleep = false;
    } else if (argument == "-c" || argument == "--continue") {
      // A download always goes on from what an earlier run kept.
    } else {
      // "--name=value" or "-x value".
      const auto equals = argument.find('=');
      // Only long options take "=value"; "-f=high" is looked up whole, finds no taker and becomes
      // an unknown option.
      const bool inlineValue = argument.starts_with("--") && equals != std::string::npos;
      const std::string name = canonicalName(inlineValue ? argument.substr(0, equals) : argument);
      const auto taker = valueOptions().find(name);
      if (taker == valueOptions().end())
        return usageError(formatted(messages().unknownOption, {argument}));
      std::string value;
      if (inlineValue) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value even when it starts with '-', and i moves past
        // it.
        value = arguments[++i];
      } else {
        return usageError(formatted(messages().needsValue, {argument}));
      }
      // The first value that does not read ends the parse with its own error.
      if (Status taken = taker->second(options, value); !taken) return taken;
    }
  }
  // Options alone, such as "-q", are a usage error.
  if (!command) return usageError(messages().noCommand);
  options.command = *command;
  // history's one word is a filter, not an address.
  if (options.command == Command::history) return options;
  // Naming an -a file is enough here; its content is not checked at this point.
  if (options.addresses.empty() && options.inputFile.empty()) {
    return usageError(messages().noAddress);
  }
  return options;
}

std::string usageText() { return messages().usage; }

}  // namespace mvgrab::cli
