#pragma once
// The result lists 超级列表框1 (one MV page's qualities) and 超级列表框2 (a list run)
// as records: one per row, with what the row shows (quality name, title, file
// address) and where its address came from (the MV page and quality), which the
// download list takes along so that an expired address can be resolved again.
// The window's lists store no cell of them: they draw each row from its record
// through resultCellOf().
//
// The records have one owner, the window's thread: only there are they read and
// changed. A resolution thread hands its rows over with postAppend(), which posts
// them to that thread.

#include <functional>
#include <memory>
#include <vector>

#include "control/control_operations.h"
#include "control/row_source.h"
#include "resolver/video_resolution.h"
#include "text/text.h"

namespace mvgrab::resolver {

// The columns of both result lists.
enum class ResultColumn : int { quality = 0, title = 1, address = 2 };

struct ResultRecord {
  Text quality;       // the quality's name as shown ("超清"; code page 936)
  Text title;         // the row's title: "[" + quality + "]" + the MV's title
  Text address;       // the file address
  FileSource source;  // the MV page and quality the address came from
  // The archive of finished files holds this video in this quality: the row shows
  // "已下载过" and a queue action passes over it (重新下载 queues it all the same).
  bool fetchedBefore = false;
};

// The record of one quality of an MV titled `mvTitle` found on `pageAddress`.
ResultRecord resultRecordOf(const QualityRow& row, const Text& mvTitle, const Text& pageAddress);

// One cell of a result row, drawn from its record alone: column 0 the quality
// name, column 1 the title, column 2 the address.
CellLook resultCellOf(const ResultRecord& record, ResultColumn column);

// The records of one result list, as its rows are drawn.
class ResultList : public RowSource {
 public:
  int rowCount() const override { return count(); }
  CellLook cellLook(int row, int column) const override;

  int count() const { return static_cast<int>(m_records.size()); }
  // Only for a row that exists.
  const ResultRecord& operator[](int row) const { return m_records[row]; }
  const std::vector<ResultRecord>& records() const { return m_records; }

 private:
  friend class ResultLists;
  std::vector<ResultRecord> m_records;
};

class ResultLists {
 public:
  // The lists show the records from the start.
  explicit ResultLists(ControlOperations& controls);
  // The lists draw from these records no more.
  ~ResultLists();
  ResultLists(const ResultLists&) = delete;
  ResultLists& operator=(const ResultLists&) = delete;

  // The lists show the records (again): a window made after the records were.
  void show();

  // The records of 超级列表框1 or 超级列表框2 (any other control: an empty list).
  const ResultList& of(Control list) const;

  // On the window's thread: rows appended at the end of `list`, and the list emptied.
  void append(Control list, std::vector<ResultRecord> records);
  void clear(Control list);

  // Whether the archive holds a record's video in its quality; asked by postAppend()
  // on the thread that hands the rows over, so the window's thread does not wait for
  // it. Set once, before any resolution runs; unset: nothing was fetched before.
  using FetchedBefore = std::function<bool(const ResultRecord&)>;
  void setFetchedBefore(FetchedBefore fetchedBefore) { m_fetchedBefore = std::move(fetchedBefore); }

  // From any thread: the same, carried out on the window's thread in the order
  // handed over (at once when called there); dropped once these records are gone.
  void postAppend(Control list, std::vector<ResultRecord> records);
  void postClear(Control list);

 private:
  ResultList* listOf(Control list);

  ControlOperations& m_controls;
  ResultList m_single;  // 超级列表框1
  ResultList m_batch;   // 超级列表框2
  FetchedBefore m_fetchedBefore;
  // Posted work reaches these records only while m_self lives; it is read on other
  // threads and reset only when the records go, after every run has ended.
  std::shared_ptr<ResultLists*> m_self;
};

}  // namespace mvgrab::resolver
