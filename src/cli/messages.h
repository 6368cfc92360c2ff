#pragma once
// What mvgrab-cli says, in one language: Chinese when the locale of messages
// (LC_ALL, else LC_MESSAGES, else LANG) is zh_*, English otherwise. One table of
// texts per language; "%s" and "%d" stand where the program puts names and figures.

#include <string>

#include "base/cause.h"

namespace mvgrab::cli {

struct Messages {
  const char* downloading;   // name
  const char* resuming;      // name, size done
  const char* finished;      // name, size
  const char* alreadyThere;  // name
  const char* failed;        // name, cause
  const char* stopped;       // name, done, total
  const char* timeLeft;      // "1:05"
  const char* filesCounted;  // count, with filesCountedOne for one file
  const char* filesCountedOne;
  const char* finishedCount;  // count
  const char* skippedCount;   // count
  const char* failedCount;    // count
  const char* totalSize;      // size
  // After the files' counts, what the addresses gave no file for.
  const char* resolutionSeparator;
  const char* videosFailedCount;  // count, with ...One for one video
  const char* videosFailedCountOne;
  const char* withoutQualityCount;  // count, with ...One for one video
  const char* withoutQualityCountOne;
  const char* pagesFailedCount;  // count, with ...One for one page
  const char* pagesFailedCountOne;
  const char* listSeparator;   // between the counts
  const char* folderUnusable;  // folder, reason
  const char* outputFailed;    // reason
  const char* listUnreadable;  // file, reason
  const char* lineTooLong;     // file, limit
  const char* listTooLarge;    // file, limit
  const char* listIsFolder;    // file
  // Usage errors and what is said around them.
  const char* tryHelp;
  const char* unknownCommand;  // argument
  const char* noCommand;
  const char* unknownOption;  // argument
  const char* needsValue;     // option
  const char* noAddress;
  const char* takesFolder;  // option
  const char* qualityChoice;
  const char* connectionsRange;
  const char* rateForm;
  const char* batchFileForm;
  const char* configForm;
  const char* proxyForm;
  const char* caFileForm;
  const char* caFileUnusable;    // reason
  const char* notSiteAddress;    // address, the window's "地址有误！"
  const char* hostUnusable;      // where it came from, value
  const char* videoFailed;       // video id, cause
  const char* resolveFailed;     // cause: the window's "解析失败：" + cause
  const char* pageHoldsNothing;  // the window's "解析失败 地址无效！"
  const char* noChosenQuality;   // the video gives none of the qualities asked for
  const char* throughProxy;      // cause, proxy
  const char* siteNotSet;        // no host given anywhere
  const char* settingUnusable;   // file, "[section] key", value
  const char* noVideoFound;      // address
  const char* usage;             // the --help text
  const char* addressRenewed;    // name
};

// The program's two languages, the same in which causes are put in words.
using mvgrab::Language;

// The language of the locale's messages, as the environment variables name it.
Language messageLanguage();
// The language of `locale` ("zh_CN.UTF-8", "C", "en_GB", "" ...).
Language languageOfLocale(const std::string& locale);
const Messages& messagesIn(Language language);
// The table of messageLanguage(), chosen once.
const Messages& messages();

// Fills "%s" and "%d" markers in order with `values` (already texts).
std::string formatted(const char* pattern, std::initializer_list<std::string> values);

}  // namespace mvgrab::cli
