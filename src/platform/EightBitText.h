#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace patchwell {

// Database and INI files are 8-bit text of unknown origin: UTF-8 when the bytes are
// valid UTF-8, otherwise Windows-1252.
enum class EightBitEncoding { Utf8, Windows1252 };

EightBitEncoding DetectEightBitEncoding(QByteArrayView bytes);
// No byte above 0x7F: the same text in either encoding.
bool IsAscii(QByteArrayView bytes);
bool IsAscii(QStringView text);
QString DecodeEightBit(QByteArrayView bytes, EightBitEncoding encoding);
QString DecodeEightBit(QByteArrayView bytes);
// Characters that Windows-1252 cannot hold become '?'.
QByteArray EncodeEightBit(const QString& text, EightBitEncoding encoding);

} // namespace patchwell
