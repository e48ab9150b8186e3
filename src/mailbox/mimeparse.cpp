#include "mailbox/mimeparse.h"

#include "text/files.h"

namespace {

// GMime's own state and the options every parse uses, made by the first caller;
// C++ makes the others wait until that is done.
struct GMimeSetup
{
    GMimeSetup()
    {
        g_mime_init();
        options = g_mime_parser_options_new();
        // 8-bit headers from old servers: UTF-8 when they are valid, else Windows-1252,
        // as the program reads any text file.
        const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, fallback);
    }
    GMimeParserOptions* options = nullptr;
};

GMimeParserOptions* Options()
{
    static const GMimeSetup setup;
    return setup.options;
}

bool IsUtf8Name(const char* charset)
{
    const QByteArray name = QByteArray(charset).toLower();
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii";
}

} // namespace

namespace {

GRef<GMimeMessage> Parse(QByteArrayView bytes)
{
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), size_t(bytes.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GRef<GMimeMessage>(g_mime_parser_construct_message(parser.get(), Options()));
}

} // namespace

GRef<GMimeMessage> ParseMessage(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return nullptr;
    GRef<GMimeMessage> message = Parse(bytes);
    // GMime gives up on headers that end in the middle of a name; a mail cut off
    // there still has the lines before it.
    const qsizetype lastLine = bytes.lastIndexOf('\n');
    if (!message && lastLine > 0)
        message = Parse(bytes.first(lastLine + 1));
    return message;
}

QString DecodedHeader(GMimeObject* object, const char* name)
{
    const char* value = g_mime_object_get_header(object, name);
    return value ? QString::fromUtf8(value).simplified() : QString();
}

QString FirstAddress(InternetAddressList* list)
{
    const int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* text = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (text && *text)
                return QString::fromUtf8(text);
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            const QString member =
                FirstAddress(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            if (!member.isEmpty())
                return member;
        }
    }
    return {};
}

QStringList AddressesOf(GMimeObject* object, const char* name)
{
    const char* value = g_mime_object_get_header(object, name);
    if (!value)
        return {};
    // A header of a hundred thousand addresses is read as far as a reader needs: its
    // first few dozen, whole (the cut goes back to the last comma).
    QByteArray bounded(value, qsizetype(qstrnlen(value, kAddressHeaderLimit + 1)));
    if (bounded.size() > kAddressHeaderLimit)
        bounded.truncate(std::max<qsizetype>(0, bounded.lastIndexOf(',')));
    GRef<InternetAddressList> list(internet_address_list_parse(Options(), bounded.constData()));
    QStringList addresses;
    const int count = list ? internet_address_list_length(list.get()) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list.get(), i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(address))
            continue;
        // GMime takes a lone word for an address of the local domain; a mail server's
        // recipient has a domain.
        const QString text =
            QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        if (text.contains(u'@'))
            addresses << text;
    }
    return addresses;
}

QList<QByteArray> MessageIdsOf(GMimeObject* object, const char* name)
{
    const char* value = g_mime_object_get_header(object, name);
    GMimeReferences* references = value ? g_mime_references_parse(Options(), value) : nullptr;
    if (!references)
        return {};
    QList<QByteArray> ids;
    for (int i = 0; i < g_mime_references_length(references); ++i)
        ids << QByteArray(g_mime_references_get_message_id(references, i));
    g_mime_references_free(references);
    return ids;
}

QByteArray PartBytes(GMimePart* part, qsizetype maxBytes)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!raw || g_mime_stream_reset(raw) != 0)
        return {};
    GRef<GMimeStream> filtered(g_mime_stream_filter_new(raw));
    auto* filter = GMIME_STREAM_FILTER(filtered.get());
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GRef<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(filter, decoder.get());
    }
    const char* charset =
        GMIME_IS_TEXT_PART(part) ? g_mime_text_part_get_charset(GMIME_TEXT_PART(part)) : nullptr;
    if (charset && !IsUtf8Name(charset)) {
        // An unknown charset gives no filter: the bytes then stay as they are.
        if (GRef<GMimeFilter> converter{g_mime_filter_charset_new(charset, "UTF-8")})
            g_mime_stream_filter_add(filter, converter.get());
    }
    QByteArray bytes;
    char buffer[16384];
    while (bytes.size() < maxBytes) {
        const ssize_t read = g_mime_stream_read(filtered.get(), buffer, sizeof buffer);
        if (read <= 0)
            break;
        bytes.append(buffer, std::min(qsizetype(read), maxBytes - bytes.size()));
    }
    return bytes;
}

QString PartText(GMimePart* part, qsizetype maxBytes)
{
    // Text in a charset that GMime converted is UTF-8 by now; text without one, or in
    // one that is not known, is whatever its sender's program wrote.
    return DecodeTextLine(PartBytes(part, maxBytes));
}

QList<HeaderField> HeaderFields(QByteArrayView block)
{
    // The blank line ends the headers, so that GMime reads the whole block as them.
    const QByteArray bytes = block.toByteArray() + "\n\n";
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GRef<GMimeObject> part(g_mime_parser_construct_part(parser.get(), Options()));
    QList<HeaderField> fields;
    GMimeHeaderList* headers = part ? g_mime_object_get_header_list(part.get()) : nullptr;
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* value = g_mime_header_get_value(header);
        fields.append({QString::fromUtf8(g_mime_header_get_name(header)),
                       value ? QString::fromUtf8(value).simplified() : QString()});
    }
    return fields;
}

bool IsType(GMimeObject* object, const char* type, const char* subtype)
{
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}
