#pragma once
// GMime as the mail reader uses it: started once for the process whatever thread
// comes first, its objects released by scope, and the few things the reader asks
// of a parsed message: a header decoded, a part's content decoded with a bound,
// the fields of a header block. Only the mail reader includes this.

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GRef = std::unique_ptr<T, GObjectUnref>;

// The message GMime makes of bytes; none when they are empty or do not begin with a
// header.
GRef<GMimeMessage> ParseMessage(QByteArrayView bytes);

// The first header of that name, unfolded and decoded (RFC 2047, 8-bit text as
// UTF-8 or Windows-1252); empty when there is none.
QString DecodedHeader(GMimeObject* object, const char* name);
// The address of the first mailbox of an address header, as it is written.
QString FirstAddress(InternetAddressList* list);
// Every address with a domain in the header of that name, as written, from the first
// kAddressHeaderLimit bytes of its value.
constexpr qsizetype kAddressHeaderLimit = 32 * 1024;
QStringList AddressesOf(GMimeObject* object, const char* name);

// The message ids of an In-Reply-To or References header, without angle brackets.
QList<QByteArray> MessageIdsOf(GMimeObject* object, const char* name);

// The decoded content of a leaf part, at most maxBytes of it; text in a named
// charset comes back as UTF-8.
QByteArray PartBytes(GMimePart* part, qsizetype maxBytes);
// The content of a text part as text, at most about maxBytes of it.
QString PartText(GMimePart* part, qsizetype maxBytes);

struct HeaderField
{
    QString name;
    QString value;
};
// The fields of a block of "Name: value" lines as GMime reads headers.
QList<HeaderField> HeaderFields(QByteArrayView block);

bool IsType(GMimeObject* object, const char* type, const char* subtype);
