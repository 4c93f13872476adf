// The buffer a clipboard reader receives a text of unknown length into: it holds a text of any
// length up to the limit, with the NUL after it, and the text taken from it is what was received.

#include "platform/linux/clipboard_common/receive_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/clipboard_limit.h"

namespace {

TEST(ReceiveBuffer, HoldsEveryLengthUpToTheLimitAndHandsItOverWithItsNul) {
  // Each case receives as a reader would: a text that reads before it may have left its
  // conversion's progress behind, which must not be taken for this text's.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                   std::size_t{(2 << 20) + 1}, ClipboardTextLimit}) {
    SCOPED_TRACE(length);
    ClipboardText text{nullptr, 0, false, ConvertedPart{7, 5, true}};
    for (const std::size_t largePagesFrom : {std::size_t{0}, std::size_t{2 << 20}}) {
      char* data = ReserveReceiveBuffer(largePagesFrom, &text);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(text.converted.read, 0u);
      EXPECT_EQ(text.converted.written, 0u);
      EXPECT_FALSE(text.converted.substituted);
      for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + i % 26);
      // Anything but a NUL past the text, so that the NUL found there is TakeReceivedText's.
      data[length] = 'x';
      TakeReceivedText(data, length, &text);
      ASSERT_NE(text.data, nullptr);
      EXPECT_EQ(text.length, length);
      EXPECT_EQ(text.data[length], '\0');
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < length; ++i)
        wrong += text.data[i] != static_cast<char>('a' + i % 26);
      EXPECT_EQ(wrong, 0u);
      std::free(text.data);
      text.converted = ConvertedPart{7, 5, true};
    }
  }
}

}  // namespace
