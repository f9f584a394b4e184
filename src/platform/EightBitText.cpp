/*
 * Converts between bytes and QString for text that is either UTF-8 or Windows-1252 and does not
 * say which. Detection accepts UTF-8 only if the whole input is valid, and otherwise falls back to
 * Windows-1252, in which every byte can be decoded. Callers that write text back can keep the
 * detected encoding and pass it to EncodeEightBit.
 */
#include "platform/EightBitText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace patchwell {
namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes, kept as C1 controls.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Where the run of ASCII bytes from `from` ends; eight bytes at a time, as databases are
// mostly ASCII.
qsizetype AsciiRunEnd(const unsigned char* p, qsizetype n, qsizetype from)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (from + 8 <= n) {
        std::uint64_t word;
        // memcpy reads the word at any alignment; a plain pointer cast would not be allowed to.
        // Byte order does not matter, as the mask tests all eight bytes alike.
        std::memcpy(&word, p + from, sizeof word);
        if (word & kHighBits)
            break;
        from += 8;
    }
    // Finds the exact place within the last block, and handles a tail of fewer than eight bytes.
    while (from < n && p[from] < 0x80)
        ++from;
    return from;
}

bool IsValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        i = AsciiRunEnd(p, n, i);
        if (i == n)
            break;
        const unsigned char c = p[i];
        int extra = 0;
        char32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the input is invalid.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, surrogates and values beyond Unicode. C0 AF, for instance,
        // decodes to 0x2F, which is below the two-byte minimum of 0x80.
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

bool IsAscii(QByteArrayView bytes)
{
    return AsciiRunEnd(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0) ==
           bytes.size();
}

bool IsAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

EightBitEncoding DetectEightBitEncoding(QByteArrayView bytes)
{
    // Pure ASCII and empty input count as UTF-8.
    return IsValidUtf8(bytes) ? EightBitEncoding::Utf8 : EightBitEncoding::Windows1252;
}

QString DecodeEightBit(QByteArrayView bytes, EightBitEncoding encoding)
{
    if (encoding == EightBitEncoding::Utf8)
        return QString::fromUtf8(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        char16_t u = c;
        // 0x80 becomes U+20AC, while the unassigned 0x81 stays U+0081. From 0xA0 up, byte and code
        // point are equal.
        if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] != 0)
            u = kCp1252High[c - 0x80];
        out[i] = QChar(u);
    }
    return text;
}

QString DecodeEightBit(QByteArrayView bytes)
{
    return DecodeEightBit(bytes, DetectEightBitEncoding(bytes));
}

QByteArray EncodeEightBit(const QString& text, EightBitEncoding encoding)
{
    if (encoding == EightBitEncoding::Utf8)
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        // A character the code page lacks becomes '?'. The loop runs over UTF-16 units, so one
        // outside the basic plane becomes two.
        char mapped = '?';
        for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
            // The second test reverses the decoding of unassigned bytes: U+0081 meets the 0 at k =
            // 1 and becomes 0x81 again.
            if (kCp1252High[k] == u || (kCp1252High[k] == 0 && u == 0x80 + k)) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        bytes.append(mapped);
    }
    return bytes;
}

} // namespace patchwell
