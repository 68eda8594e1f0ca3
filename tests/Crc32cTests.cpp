#include "products/jobs/Filesystem.h"

#include <gtest/gtest.h>

TEST (Crc32c, PublishedValuesAndContinuation)
{
    using product::Filesystem::crc32c;

    EXPECT_EQ (crc32c ("123456789", 9), 0xE3069283u);
    EXPECT_EQ (crc32c ("", 0), 0u);

    std::string zeros (32, '\0');
    EXPECT_EQ (crc32c (zeros.data(), zeros.size()), 0x8A9136AAu);     // RFC 3720 test vector

    // Any split of the data gives the checksum of the whole.
    std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    auto whole = crc32c (text.data(), text.size());

    for (size_t split = 0; split <= text.size(); ++split)
        EXPECT_EQ (crc32c (text.data() + split, text.size() - split, crc32c (text.data(), split)), whole) << split;
}
