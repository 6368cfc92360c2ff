#include "download/state_file.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mvgrab::download
