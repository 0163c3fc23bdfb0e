#include "text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace vorlek::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as decodes; each undecodable input byte is replaced and skipped.
    std::string Run(std::string_view in, std::string_view replacement) {
        std::string out;
        out.reserve(in.size() * 3 / 2 + 8);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buf[4096];
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (srcLeft > 0) {
            char* dst = buf;
            size_t dstLeft = sizeof buf;
            size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, dst - buf);
            if (r != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end): replace one byte and go on.
            out.append(replacement);
            ++src;
            --srcLeft;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t cd_;
};

// Length of the well-formed UTF-8 sequence at the start of `t` (RFC 3629), 0 when there is
// none: overlong forms, surrogates and code points above U+10FFFF are not well-formed.
size_t Utf8SequenceLength(std::string_view t) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
    auto in = [&](size_t k, unsigned lo, unsigned hi) {
        return k < t.size() && at(k) >= lo && at(k) <= hi;
    };
    const unsigned c = at(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // E0 needs A0 and above (else overlong); ED stays below A0 (else a surrogate).
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 needs 90 and above (else overlong); F4 stays below 90 (else above U+10FFFF).
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    Converter c("UTF-8", "GBK");
    return c.Run(gbk, kReplacement);
}

std::string Utf8ToGbk(std::string_view utf8) {
    Converter c("GBK//TRANSLIT", "UTF-8");
    return c.Run(utf8, "?");
}

std::string SystemToUtf8(std::string_view text) {
    // Validated by hand: iconv's UTF-8 to UTF-8 is not guaranteed to check. As on the GBK path,
    // each byte that starts no well-formed sequence becomes U+FFFD.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t len = Utf8SequenceLength(text.substr(i));
        if (len > 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            ++i;
        }
    }
    return out;
}

std::string Utf8ToSystem(std::string_view utf8) { return SystemToUtf8(utf8); }

}  // namespace vorlek::text
