/*
 * Measures how alike two texts are by adding up the lengths of their matching blocks. Matcher
 * takes the longest common block of a pair of ranges, then repeats on what lies left and right of
 * it until no block is found. Which characters of b are popular is settled once in the
 * constructor, while the two row buffers are reused by each search.
 */
#include "matching/ratio.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace matching {

namespace {

struct Block {
  int i, j, size;
};

class Matcher {
 public:
  Matcher(std::u32string_view a, std::u32string_view b) : a_(a), b_(b), popular_(b.size(), false) {
    const int n = static_cast<int>(b.size());
    if (n >= 200) {
      std::unordered_map<char32_t, int> counts;
      for (char32_t c : b) ++counts[c];
      const int ntest = n / 100 + 1;
      // With n = 200, ntest is 3, so a character found four times or more is popular.
      for (int j = 0; j < n; ++j) popular_[j] = counts[b[j]] > ntest;
    }
    prev_.assign(b.size() + 1, 0);
    cur_.assign(b.size() + 1, 0);
  }

  Block longest(int alo, int ahi, int blo, int bhi) {
    int besti = alo, bestj = blo, bestsize = 0;
    // prev_[j] is the length of the run ending just before b_[j] in the row above, so values left
    // by an earlier range must go. cur_ needs no clearing: each row writes it from blo to bhi.
    std::fill(prev_.begin() + blo, prev_.begin() + bhi + 1, 0);
    for (int i = alo; i < ahi; ++i) {
      const char32_t ai = a_[i];
      cur_[blo] = 0;
      for (int j = blo; j < bhi; ++j) {
        if (b_[j] == ai && !popular_[j]) {
          const int k = prev_[j] + 1;
          cur_[j + 1] = k;
          // Strictly greater, so among equal blocks the first found stays.
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        } else {
          cur_[j + 1] = 0;
        }
      }
      std::swap(prev_, cur_);
    }
    // Popular characters are not junk: they lengthen the block on both sides.
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize])
      ++bestsize;
    return {besti, bestj, bestsize};
  }

  int matched() {
    int total = 0;
    std::vector<std::array<int, 4>> queue{{0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size())}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      Block m = longest(alo, ahi, blo, bhi);
      if (m.size == 0) continue;
      total += m.size;
      if (alo < m.i && blo < m.j) queue.push_back({alo, m.i, blo, m.j});
      if (m.i + m.size < ahi && m.j + m.size < bhi) queue.push_back({m.i + m.size, ahi, m.j + m.size, bhi});
    }
    return total;
  }

 private:
  std::u32string_view a_, b_;
  std::vector<bool> popular_;
  std::vector<int> prev_, cur_;
};

}  // namespace

int matching_characters(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0;
  return Matcher(a, b).matched();
}

double sequence_ratio(std::u32string_view a, std::u32string_view b) {
  const size_t length = a.size() + b.size();
  // Two empty texts count as equal, which also avoids 0 / 0. "abcd" and "bcde" share 3 characters:
  // 2 * 3 / 8 = 0.75.
  if (length == 0) return 1.0;
  return 2.0 * matching_characters(a, b) / static_cast<double>(length);
}

}  // namespace matching
