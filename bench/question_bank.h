#pragma once
// A generated bank of Chinese multiple-choice questions, as CSV for `examdb import`.

#include <cstddef>
#include <fstream>
#include <random>
#include <string>

namespace bench {

inline std::string utf8(char32_t c) {  // REQUIRES: c in the Basic Multilingual Plane, >= 0x800
  std::string s;
  s += static_cast<char>(0xE0 | (c >> 12));
  s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

// Writes `rows` random CJK questions (15-60 characters, answers 2-12) with the columns of
// the exam's table; returns the bytes of question and answer text in it.
inline std::size_t makeQuestionCsv(const std::string& path, int rows) {
  std::mt19937 rng(2024);
  auto text = [&](int lo, int hi) {
    std::string s;
    int n = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
    for (int i = 0; i < n; ++i) s += utf8(0x4E00 + rng() % 0x51A5);
    return s;
  };
  std::ofstream out(path);
  out << "question,a,b,c,d,answer\n";
  std::size_t textBytes = 0;
  for (int i = 0; i < rows; ++i) {
    std::string q = text(15, 60) + "？", a = text(2, 12), b = text(2, 12), c = text(2, 12),
                d = text(2, 12);
    std::string ans(1, static_cast<char>('A' + rng() % 4));
    textBytes += q.size() + a.size() + b.size() + c.size() + d.size() + ans.size();
    out << q << ',' << a << ',' << b << ',' << c << ',' << d << ',' << ans << '\n';
  }
  return textBytes;
}

}  // namespace bench
