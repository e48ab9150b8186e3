#include "mailbox/imapresponse.h"

#include <algorithm>
#include <limits>

namespace {

// Atom characters end at these (RFC 3501 atom-specials), besides controls.
bool EndsAtom(char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '{' || c == '"' || c == '\\' || c == ']' ||
           static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// The literal's size when the line ends in "{n}" (or "{n+}"); nothing otherwise, and
// -1 for a marker that names no size a literal can have.
std::optional<qint64> LiteralMarker(QByteArrayView line)
{
    if (!line.endsWith('}'))
        return std::nullopt;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return std::nullopt;
    QByteArrayView digits = line.sliced(open + 1, line.size() - open - 2);
    if (digits.endsWith('+'))
        digits.chop(1);
    if (digits.isEmpty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return digits.toLongLong();
}

} // namespace

void ImapResponseReader::Feed(QByteArrayView bytes)
{
    if (m_fault != Fault::None)
        return;
    m_buffer.append(bytes);
    while (m_fault == Fault::None && m_pos < m_buffer.size()) {
        if (m_literalLeft > 0) {
            const qsizetype take = std::min(m_literalLeft, m_buffer.size() - m_pos);
            m_literals.last().append(QByteArrayView(m_buffer).sliced(m_pos, take));
            m_pos += take;
            m_literalLeft -= take;
            continue;
        }
        const qsizetype end = m_buffer.indexOf('\n', m_pos);
        if (end < 0) {
            if (m_text.size() + m_buffer.size() - m_pos > kMaxLineBytes)
                m_fault = Fault::LineTooLong;
            break;
        }
        QByteArrayView line = QByteArrayView(m_buffer).sliced(m_pos, end - m_pos);
        m_pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        TakeLine(line);
    }
    // What was read is dropped once it is most of the buffer, so that a long stream of
    // small responses costs no copying of the whole each time.
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    } else if (m_pos > 64 * 1024 && m_pos * 2 > m_buffer.size()) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
}

void ImapResponseReader::TakeLine(QByteArrayView line)
{
    if (m_text.size() + line.size() > kMaxLineBytes) {
        m_fault = Fault::LineTooLong;
        return;
    }
    m_text.append(line);
    const std::optional<qint64> literal = LiteralMarker(line);
    if (!literal) {
        Complete();
        return;
    }
    qsizetype held = 0;
    for (const QByteArray& taken : std::as_const(m_literals))
        held += taken.size();
    if (*literal < 0 || *literal > m_maxLiteral - held) {
        m_fault = Fault::LiteralTooLarge;
        return;
    }
    m_literals.append(QByteArray());
    m_literals.last().reserve(qsizetype(*literal));
    m_literalLeft = qsizetype(*literal);
}

void ImapResponseReader::Complete()
{
    ImapResponse response;
    QByteArrayView text(m_text);
    if (text.startsWith("* ")) {
        response.kind = ImapResponse::Kind::Untagged;
        text = text.sliced(2);
    } else if (text.startsWith('+')) {
        response.kind = ImapResponse::Kind::Continuation;
        text = text.sliced(text.startsWith("+ ") ? 2 : 1);
    } else {
        const qsizetype blank = text.indexOf(' ');
        if (blank <= 0) {
            m_fault = Fault::NotAResponse;
            return;
        }
        response.kind = ImapResponse::Kind::Tagged;
        response.tag = text.first(blank).toByteArray();
        text = text.sliced(blank + 1);
    }
    response.text = text.toByteArray();
    response.literals = std::move(m_literals);
    m_ready.append(std::move(response));
    m_text.clear();
    m_literals = {};
}

QList<ImapResponse> ImapResponseReader::TakeResponses()
{
    return std::exchange(m_ready, {});
}

void ImapResponseReader::Clear()
{
    m_buffer.clear();
    m_pos = 0;
    m_text.clear();
    m_literals.clear();
    m_literalLeft = 0;
    m_ready.clear();
    m_fault = Fault::None;
}

ImapStatus ReadStatus(const QByteArray& text)
{
    ImapStatus status;
    const qsizetype wordEnd = text.indexOf(' ');
    status.word = text.left(wordEnd < 0 ? text.size() : wordEnd).toUpper();
    static const QByteArrayList words{"OK", "NO", "BAD", "BYE", "PREAUTH"};
    if (!words.contains(status.word))
        return {};
    QByteArrayView rest = wordEnd < 0 ? QByteArrayView() : QByteArrayView(text).sliced(wordEnd + 1);
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        const QByteArrayView inside = rest.sliced(1, (close < 0 ? rest.size() : close) - 1);
        const qsizetype blank = inside.indexOf(' ');
        status.code = inside.first(blank < 0 ? inside.size() : blank).toByteArray().toUpper();
        status.codeText = blank < 0 ? QByteArray() : inside.sliced(blank + 1).toByteArray();
        rest = close < 0 ? QByteArrayView() : rest.sliced(close + 1);
    }
    status.text = rest.trimmed().toByteArray();
    return status;
}

ImapTokens::ImapTokens(const ImapResponse& response, qsizetype from) : m_response(response), m_pos(from) {}

void ImapTokens::SkipBlanks()
{
    const QByteArray& text = m_response.text;
    while (m_pos < text.size() && text.at(m_pos) == ' ')
        ++m_pos;
}

bool ImapTokens::AtEnd()
{
    SkipBlanks();
    return m_pos >= m_response.text.size();
}

bool ImapTokens::Take(char c)
{
    SkipBlanks();
    if (m_pos < m_response.text.size() && m_response.text.at(m_pos) == c) {
        ++m_pos;
        return true;
    }
    return false;
}

std::optional<QByteArray> ImapTokens::Atom()
{
    SkipBlanks();
    const QByteArray& text = m_response.text;
    const qsizetype start = m_pos;
    while (m_pos < text.size() && !EndsAtom(text.at(m_pos))) {
        if (text.at(m_pos) == '[') {
            // A section runs to its bracket, lists and blanks inside it included.
            const qsizetype close = text.indexOf(']', m_pos);
            if (close < 0)
                return std::nullopt;
            m_pos = close;
        }
        ++m_pos;
    }
    if (m_pos == start)
        return std::nullopt;
    return text.mid(start, m_pos - start);
}

std::optional<quint64> ImapTokens::Number()
{
    const qsizetype before = m_pos;
    const std::optional<QByteArray> atom = Atom();
    bool ok = false;
    const quint64 value = atom ? atom->toULongLong(&ok) : 0;
    if (!ok) {
        m_pos = before;
        return std::nullopt;
    }
    return value;
}

std::optional<QByteArray> ImapTokens::NString()
{
    SkipBlanks();
    const QByteArray& text = m_response.text;
    if (m_pos >= text.size())
        return std::nullopt;
    if (text.at(m_pos) == '"') {
        QByteArray value;
        for (qsizetype at = m_pos + 1; at < text.size(); ++at) {
            const char c = text.at(at);
            if (c == '"') {
                m_pos = at + 1;
                return value;
            }
            if (c == '\\' && at + 1 < text.size())
                ++at;
            value.append(text.at(at));
        }
        return std::nullopt;
    }
    if (text.at(m_pos) == '{') {
        const qsizetype close = text.indexOf('}', m_pos);
        if (close < 0 || m_literal >= m_response.literals.size())
            return std::nullopt;
        m_pos = close + 1;
        return m_response.literals.at(m_literal++);
    }
    const qsizetype before = m_pos;
    if (const std::optional<QByteArray> atom = Atom(); atom && atom->toUpper() == "NIL")
        return QByteArray();
    m_pos = before;
    return std::nullopt;
}

bool ImapTokens::Skip()
{
    return SkipAt(0);
}

bool ImapTokens::SkipAt(int depth)
{
    if (Take('(')) {
        if (depth >= kMaxDepth)
            return false;
        while (!Take(')')) {
            if (AtEnd() || !SkipAt(depth + 1))
                return false;
        }
        return true;
    }
    SkipBlanks();
    if (m_pos < m_response.text.size() &&
        (m_response.text.at(m_pos) == '"' || m_response.text.at(m_pos) == '{'))
        return NString().has_value();
    // A flag such as \Seen is an atom after its backslash.
    Take('\\');
    return Atom().has_value();
}

std::optional<FetchItems> ReadFetchItems(const ImapResponse& response)
{
    ImapTokens tokens(response);
    FetchItems items;
    if (!tokens.Number() || !tokens.Atom() || !tokens.Take('('))
        return std::nullopt;
    while (!tokens.Take(')')) {
        const std::optional<QByteArray> name = tokens.Atom();
        if (!name || tokens.AtEnd())
            return std::nullopt;
        const QByteArray item = name->toUpper();
        bool read = true;
        if (item == "UID") {
            const std::optional<quint64> uid = tokens.Number();
            read = uid && *uid <= std::numeric_limits<quint32>::max();
            items.uid = read ? quint32(*uid) : 0;
        } else if (item == "RFC822.SIZE") {
            const std::optional<quint64> size = tokens.Number();
            read = size && *size <= quint64(std::numeric_limits<qint64>::max());
            items.size = read ? qint64(*size) : -1;
        } else if (item.startsWith("BODY[")) {
            items.body = tokens.NString();
            read = items.body.has_value();
        } else {
            read = tokens.Skip();
        }
        if (!read)
            return std::nullopt;
    }
    return items;
}
