/*
 * Converts between Unicode labels and their Punycode form with the integer arithmetic of RFC 3492.
 * Decoding and encoding are mirror images: both keep a running position delta and a bias, and both
 * call Threshold and Adapt in the same order, so a change to one side must be matched on the
 * other. ToUnicode applies the decoder to the labels of a domain through MapLabels.
 */
#include "net/punycode/punycode.h"

#include <cstdint>
#include <limits>

#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace sorvik::punycode {
namespace {

constexpr int32_t kBase = 36;
constexpr int32_t kDamp = 700;
constexpr int32_t kInitialBias = 72;
constexpr int32_t kInitialN = 128;
constexpr int32_t kSkew = 38;
constexpr int32_t kTMax = 26;
constexpr int32_t kTMin = 1;
// Longest decoded label accepted; keeps the quadratic insertion bounded.
constexpr size_t kMaxDecodedRunes = 1024;

Error LabelError(std::string_view label) { return Error::New("idna: invalid label " + text::Quote(label)); }

// a + b*c, or false on overflow of a 32-bit signed integer.
bool MulAdd(int32_t a, int32_t b, int32_t c, int32_t* out) {
  // Two 32-bit factors cannot overflow a 64-bit product. The subtraction on the next line relies
  // on `a` not being negative, which holds for the callers here.
  int64_t p = int64_t{b} * int64_t{c};
  if (p > int64_t{std::numeric_limits<int32_t>::max()} - a) return false;
  *out = a + static_cast<int32_t>(p);
  return true;
}

// Computes the bias for the next integer from the size of the last delta. For 745 with six code
// points on the first call: 745 / 700 is 1, 1 / 6 adds nothing, the loop is skipped, and 36 * 1 /
// 39 gives a bias of 0.
int32_t Adapt(int32_t delta, int32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  int32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

bool DecodeDigit(char c, int32_t* digit) {
  if (c >= '0' && c <= '9') {
    *digit = c - '0' + 26;
  } else if (c >= 'A' && c <= 'Z') {
    *digit = c - 'A';
  } else if (c >= 'a' && c <= 'z') {
    *digit = c - 'a';
  } else {
    return false;
  }
  return true;
}

char EncodeDigit(int32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Limits the threshold to 1..26. With the initial bias of 72, k = 36 and k = 72 give 1, and k =
// 108 gives 26.
int32_t Threshold(int32_t k, int32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

std::u32string ToRunes(std::string_view s) {
  std::u32string runes;
  while (!s.empty()) {
    unicode::DecodedRune r = unicode::DecodeRune(s);
    runes.push_back(r.rune);
    s.remove_prefix(static_cast<size_t>(r.width));
  }
  return runes;
}

}  // namespace

bool AppendDecoded(std::string_view encoded, std::string& out) {
  if (encoded.empty()) return true;
  const size_t last_hyphen = encoded.rfind('-');
  size_t pos = last_hyphen == std::string_view::npos ? 0 : last_hyphen + 1;
  if (pos == 1) return false;  // a lone leading delimiter
  // A hyphen at the very end means there are no deltas, so the text before it is the whole result.
  if (pos == encoded.size()) {
    out.append(encoded.substr(0, encoded.size() - 1));
    return true;
  }
  std::u32string output = pos == 0 ? std::u32string() : ToRunes(encoded.substr(0, pos - 1));
  int32_t i = 0;
  // 64 bits wide, so that adding i / x cannot overflow before the range check.
  int64_t n = kInitialN;
  int32_t bias = kInitialBias;
  while (pos < encoded.size()) {
    const int32_t old_i = i;
    int32_t w = 1;
    // Reads one variable-length integer, lowest digit first; a digit below its threshold ends it.
    // In "bcher-kva" the digits 10, 21 and 0 have weights 1, 35 and 1225, giving i = 10 + 21 * 35
    // = 745.
    for (int32_t k = kBase;; k += kBase) {
      if (pos == encoded.size()) return false;
      int32_t digit;
      if (!DecodeDigit(encoded[pos], &digit)) return false;
      ++pos;
      if (!MulAdd(i, digit, w, &i)) return false;
      const int32_t t = Threshold(k, bias);
      if (digit < t) break;
      if (!MulAdd(0, w, kBase - t, &w)) return false;
    }
    if (output.size() >= kMaxDecodedRunes) return false;
    const auto x = static_cast<int32_t>(output.size() + 1);
    // After each insertion `i` is at least 1, so `old_i == 0` is true for the first code point
    // only.
    bias = Adapt(i - old_i, x, old_i == 0);
    // One number carries both code point and position. With i = 745 and x = 6, n becomes 128 + 124
    // = 252 (ü) and the position is 745 % 6 = 1, giving "bücher".
    n += i / x;
    i %= x;
    if (n < 0 || n > unicode::kMaxRune) return false;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  // Written only once the whole label has decoded, which keeps `out` unchanged on failure.
  for (char32_t r : output) unicode::AppendRune(out, r);
  return true;
}

ErrorOr<std::string> Decode(std::string_view encoded) {
  std::string out;
  if (!AppendDecoded(encoded, out)) return LabelError(encoded);
  return out;
}

ErrorOr<std::string> Encode(std::string_view text) {
  const std::u32string runes = ToRunes(text);
  std::string output;
  int32_t b = 0, remaining = 0;
  for (char32_t r : runes) {
    if (r < 0x80) {
      ++b;
      output.push_back(static_cast<char>(r));
    } else {
      ++remaining;
    }
  }
  int32_t h = b;
  if (b > 0) output.push_back('-');
  int32_t delta = 0, bias = kInitialBias;
  int32_t n = kInitialN;
  while (remaining != 0) {
    // Finds the smallest code point not yet handled. One exists while `remaining` is not zero.
    int32_t m = std::numeric_limits<int32_t>::max();
    for (char32_t r : runes) {
      const auto v = static_cast<int32_t>(r);
      if (v >= n && v < m) m = v;
    }
    // Accounts for all positions skipped between n and m. For "bücher" this is (252 - 128) * 6 =
    // 744, and the "b" before the ü makes it 745.
    if (!MulAdd(delta, m - n, h + 1, &delta)) return LabelError(text);
    n = m;
    for (char32_t r : runes) {
      const auto v = static_cast<int32_t>(r);
      if (v < n) {
        if (delta == std::numeric_limits<int32_t>::max()) return LabelError(text);
        ++delta;
        continue;
      }
      if (v > n) continue;
      int32_t q = delta;
      // Writes delta in the form the decoder reads: 745 becomes the digits 10, 21 and 0, or "kva".
      for (int32_t k = kBase;; k += kBase) {
        const int32_t t = Threshold(k, bias);
        if (q < t) break;
        output.push_back(EncodeDigit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      output.push_back(EncodeDigit(q));
      bias = Adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
      --remaining;
    }
    ++delta;
    ++n;
  }
  return output;
}

ErrorOr<std::string> ToUnicode(std::string_view domain) {
  return MapLabels(domain, [](std::string_view label, std::string& out) {
    if (!label.starts_with("xn--")) {
      out.append(label);
      return Error();
    }
    // The error names the label without its prefix. A bare "xn--" decodes to an empty label.
    if (!AppendDecoded(label.substr(4), out)) return LabelError(label.substr(4));
    return Error();
  });
}

}  // namespace sorvik::punycode
