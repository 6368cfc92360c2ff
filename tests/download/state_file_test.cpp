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

}  // namespace
}  // namespace mvgrab::download
