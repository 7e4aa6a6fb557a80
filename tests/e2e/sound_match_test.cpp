// The recording checks must find sound that is there and reject sound that is not.

#include "sound_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> d(0.0f, 3000.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(generator);
    return v;
}

}  // namespace

TEST(sound_match, finds_a_delayed_quieter_noisy_copy_and_rejects_other_sound) {
    const std::vector<float> song = noise(20000, 1);
    const std::vector<float> hiss = noise(40000, 2);
    std::vector<float> recording(40000, 0.0f);
    constexpr long delay = 12345;
    for (size_t k = 0; k < song.size() && k + delay < recording.size(); ++k)
        recording[k + delay] = 0.7f * song[k] + 0.1f * hiss[k];

    const std::vector<float> window(song.begin() + 1000, song.begin() + 5000);
    const alignment found = best_alignment(window, recording, 0, long(recording.size()));
    EXPECT_EQ(found.lag, delay + 1000);
    EXPECT_GT(found.similarity, 0.98);

    // Searching where the copy is not, or for sound that is not in it, finds nothing alike.
    EXPECT_LT(best_alignment(window, recording, 0, delay).similarity, 0.2);
    const std::vector<float> other = noise(4000, 3);
    EXPECT_LT(best_alignment(other, recording, 0, long(recording.size())).similarity, 0.2);
    // A window longer than the recording cannot be placed.
    EXPECT_EQ(best_alignment(song, std::vector<float>(100, 1.0f), 0, 1000).lag, -1);
}

TEST(sound_match, reads_frames_as_the_mean_of_both_little_endian_channels) {
    const unsigned char bytes[] = {'h', 'e', 'a', 'd',     // skipped
                                   0x20, 0x4E, 0x20, 0x4E,  // 20000, 20000
                                   0xE0, 0xB1, 0x20, 0x4E,  // -20000, 20000
                                   0x10, 0x27, 0x30, 0x75,  // 10000, 30000
                                   0x10, 0x27};             // half a frame
    const std::string data(reinterpret_cast<const char*>(bytes), sizeof bytes);
    const std::vector<float> frames = stereo_frames(data, 4, 10);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], 20000.0f);
    EXPECT_EQ(frames[1], 0.0f);
    EXPECT_EQ(frames[2], 20000.0f);
    EXPECT_EQ(stereo_frames(data, 4, 2).size(), 2u);
}

TEST(sound_match, counts_the_gaps_a_recording_puts_in_and_nothing_else) {
    // Four seconds of a piece, quiet at first, as a show's sound is.
    std::vector<float> piece(22050, 0.0f);
    const std::vector<float> loud = noise(4 * 44100, 4);
    piece.insert(piece.end(), loud.begin(), loud.end());
    const std::vector<float> hiss = noise(piece.size() + 44100, 5);

    struct gap_case {
        const char* what;
        // (frame of the piece, frames of silence put in there, or skipped
        // when negative)
        std::vector<std::pair<long, long>> gaps;
    };
    const gap_case cases[] = {
        {"a clean copy", {}},
        {"one gap of a fifth of a second", {{60000, 8820}}},
        {"three short gaps", {{80000, 1500}, {120000, 3000}, {150000, 2000}}},
        {"sound left out, then silence", {{70000, -2500}, {130000, 4000}}},
    };
    for (const gap_case& c : cases) {
        std::vector<float> recording(7000, 0.0f);  // the recorder starts first
        long expected_inserted = 0;
        long expected_skipped = 0;
        size_t next_gap = 0;
        for (long at = 0; at < long(piece.size()); ++at) {
            if (next_gap < c.gaps.size() && c.gaps[next_gap].first == at) {
                const long change = c.gaps[next_gap].second;
                ++next_gap;
                if (change < 0) {
                    expected_skipped -= change;
                    at -= change + 1;
                    continue;
                }
                recording.insert(recording.end(), size_t(change), 0.0f);
                expected_inserted += change;
            }
            recording.push_back(0.8f * piece[size_t(at)] + 0.05f * hiss[size_t(at)]);
        }
        const dropout_count count = count_dropouts(piece, recording, 4410);
        EXPECT_EQ(count.gaps, int(c.gaps.size())) << c.what;
        EXPECT_EQ(count.inserted_frames, expected_inserted) << c.what;
        EXPECT_EQ(count.skipped_frames, expected_skipped) << c.what;
        EXPECT_LE(count.lost_windows, int(c.gaps.size())) << c.what << ": only a window a gap cuts through";
        EXPECT_GE(count.windows, 35) << c.what;
    }
    // A recording of other sound matches nowhere.
    const dropout_count other = count_dropouts(piece, noise(piece.size(), 6), 4410);
    EXPECT_EQ(other.windows, 0);
    EXPECT_EQ(other.lost_windows, 1);
}
