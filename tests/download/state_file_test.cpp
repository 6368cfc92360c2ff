#include "download/state_file.h"

#include <gtest/gtest.h>

#include "download/kept_states.h"
#include "engine/state_record.h"
#include "engine/state_v1_writer.h"

namespace mvgrab::download {
namespace {

TEST(StateFile, KeptStatesTravelBesideTheStoppedTasksState) {
  const Bytes stopped = {'M', 'V', 'G', 'S', 1, 2, 3};
  // Without kept states the file is the stopped task's state alone, as before.
  EXPECT_EQ(encodeStateFile({stopped, {}}), stopped);
  EXPECT_EQ(decodeStateFile(stopped).savedTaskState, stopped);

  const StateFileContent content{stopped, {{"http://h/a.flv", {9, 9}}, {"http://h/b.flv", {}}}};
  const Bytes encoded = encodeStateFile(content);
  const StateFileContent back = decodeStateFile(encoded);
  EXPECT_EQ(back.savedTaskState, stopped);
  EXPECT_EQ(back.keptStates, content.keptStates);

  // A cut or padded container is taken whole as one state (which a resume refuses).
  for (const Bytes& damaged : {Bytes(encoded.begin(), encoded.end() - 1), [&] {
                                 Bytes longer = encoded;
                                 longer.push_back(0);
                                 return longer;
                               }()}) {
    const StateFileContent read = decodeStateFile(damaged);
    EXPECT_EQ(read.savedTaskState, damaged);
    EXPECT_TRUE(read.keptStates.empty());
  }
}

// Paused rows travel in the same container, beside the kept states, and a file
// without them reads as before.
TEST(StateFile, PausedRowsTravelBesideTheKeptStates) {
  const Bytes stopped = {'M', 'V', 'G', 'S', 1, 2, 3};
  const std::vector<PausedRow> paused = {{0, "http://h/a.flv"}, {7, "http://h/b.flv"}};
  struct Case {
    const char* name;
    std::map<Text, Bytes> kept;
  } cases[] = {{"no kept state", {}}, {"a kept state", {{"a.flv", {9, 9}}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<Text, Bytes> kept = c.kept;
    putPausedRows(kept, paused);
    StateFileContent back = decodeStateFile(encodeStateFile({stopped, kept}));
    EXPECT_EQ(back.savedTaskState, stopped);
    EXPECT_EQ(takePausedRows(back.keptStates), paused);
    EXPECT_EQ(back.keptStates, c.kept);
  }
  // No paused row: nothing is added, and nothing is read back.
  std::map<Text, Bytes> none;
  putPausedRows(none, {});
  EXPECT_TRUE(none.empty());
  StateFileContent plain = decodeStateFile(stopped);
  EXPECT_TRUE(takePausedRows(plain.keptStates).empty());
}

// A kept state belongs to the full path of a file: a record that names only the
// file's name (version 2) is taken for that name in the current download folder,
// and the keys an earlier version wrote (address, file name) give way to it.
TEST(KeptStates, AStateIsKeptByTheFullPathOfItsFile) {
  engine::TaskState recorded;
  recorded.address = "http://h/a.flv";
  recorded.fileName = "a.flv";
  recorded.fileSize = 1000;
  recorded.fileCreated = true;
  recorded.ranges = {{0, 1000, 400}};
  const Bytes state = engine::writeVersion2(recorded);
  const auto identity = identityOf(state, "/dl/mv");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->path, "/dl/mv/a.flv");
  EXPECT_EQ(identity->address, "http://h/a.flv");
  EXPECT_EQ(identity->fileSize, 1000);
  EXPECT_EQ(identityOf(state, "/other")->path, "/other/a.flv");
  EXPECT_FALSE(identityOf({1, 2, 3}, "/dl/mv"));
  EXPECT_FALSE(identityOf({}, "/dl/mv"));
  // A record of the current version names the whole path, whatever the folder.
  engine::TaskState full = recorded;
  full.targetPath = "/elsewhere/a.flv";
  full.partPath = "/elsewhere/a.flv.part";
  EXPECT_EQ(identityOf(engine::StateRecord::write(full), "/dl/mv")->path, "/elsewhere/a.flv");

  const std::map<Text, Bytes> written = {
      {"http://h/a.flv", state}, {"damaged", {7}}, {"a.flv", state}};
  EXPECT_EQ(keyedByPath(written, "/dl/mv"),
            (std::map<std::string, Bytes>{{"/dl/mv/a.flv", state}}));
}

}  // namespace
}  // namespace mvgrab::download
