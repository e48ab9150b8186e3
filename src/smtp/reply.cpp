#include "smtp/reply.h"

#include "smtp/headers.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text of a reply line after "NNN" and its separator.
QByteArrayView TextOf(QByteArrayView line)
{
    return line.size() > 4 ? line.sliced(4) : QByteArrayView();
}

// The length of "x.y.z" at the start of text: a class digit, then one to three
// digits, then one to three digits, then a blank or the end; 0 when there is none.
qsizetype EnhancedCodeLength(QByteArrayView text)
{
    if (text.size() < 5 || !IsDigit(text.at(0)) || text.at(1) != '.')
        return 0;
    qsizetype pos = 2;
    for (int part = 0; part < 2; ++part) {
        const qsizetype start = pos;
        while (pos < text.size() && IsDigit(text.at(pos)) && pos - start < 4)
            ++pos;
        if (pos == start || pos - start > 3)
            return 0;
        if (part == 0) {
            if (pos >= text.size() || text.at(pos) != '.')
                return 0;
            ++pos;
        }
    }
    return pos == text.size() || text.at(pos) == ' ' ? pos : 0;
}

// Servers send ASCII; anything else is shown as well as it can be, never taken as
// a control character.
QString Decoded(QByteArrayView bytes)
{
    return HeaderText(QString::fromUtf8(bytes));
}

} // namespace

int ReplyCode(QByteArrayView line)
{
    if (line.size() < 3 || !IsDigit(line.at(0)) || !IsDigit(line.at(1)) || !IsDigit(line.at(2)))
        return 0;
    if (line.size() > 3 && line.at(3) != ' ' && line.at(3) != '-')
        return 0;
    const int code = (line.at(0) - '0') * 100 + (line.at(1) - '0') * 10 + (line.at(2) - '0');
    return code >= 200 && code < 600 ? code : 0;
}

QString EnhancedCodeOf(QByteArrayView line, bool offered)
{
    const QByteArrayView text = TextOf(line);
    const qsizetype length = EnhancedCodeLength(text);
    if (length == 0)
        return {};
    const char codeClass = text.at(0);
    if (codeClass != '2' && codeClass != '4' && codeClass != '5')
        return {};
    if (!offered && codeClass != line.at(0))
        return {};
    return QString::fromLatin1(text.first(length));
}

QStringList SmtpReply::Texts() const
{
    QStringList texts;
    for (const QString& line : lines) {
        QString text = line.size() > 4 ? line.mid(4) : QString();
        if (!enhancedCode.isEmpty() && text.startsWith(enhancedCode) &&
            (text.size() == enhancedCode.size() || text.at(enhancedCode.size()) == u' '))
            text = text.mid(enhancedCode.size() + 1);
        texts << text;
    }
    return texts;
}

QString SmtpReply::OneLine() const
{
    QStringList parts{QString::number(code)};
    if (!enhancedCode.isEmpty())
        parts << enhancedCode;
    for (const QString& text : Texts()) {
        if (!text.trimmed().isEmpty())
            parts << text.trimmed();
    }
    return parts.join(u' ');
}

void ReplyReader::Feed(QByteArrayView bytes)
{
    qsizetype pos = 0;
    while (m_fault == Fault::None && pos < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', pos);
        const QByteArrayView piece = bytes.sliced(pos, (end < 0 ? bytes.size() : end) - pos);
        if (m_partial.size() + piece.size() > kMaxLineBytes) {
            m_fault = Fault::LineTooLong;
            break;
        }
        if (end < 0) {
            m_partial += piece;
            break;
        }
        m_partial += piece;
        if (m_partial.endsWith('\r'))
            m_partial.chop(1);
        const QByteArray line = std::exchange(m_partial, QByteArray());
        TakeLine(line);
        pos = end + 1;
    }
    if (m_fault != Fault::None)
        m_partial.clear();
}

void ReplyReader::TakeLine(QByteArrayView line)
{
    const int code = ReplyCode(line);
    if (code == 0) {
        m_fault = Fault::NotAReply;
        return;
    }
    if (m_building.lines.size() >= kMaxLines) {
        m_fault = Fault::TooManyLines;
        return;
    }
    // A reply has one code: one that changes on the way ("550-…" then "250 …") is
    // no reply whose meaning can be told, least of all an acceptance.
    if (m_building.code != 0 && m_building.code != code) {
        m_fault = Fault::MixedCodes;
        return;
    }
    m_building.code = code;
    m_building.lines << Decoded(line);
    // A continuation line says "NNN-"; the last line ends the reply and says its
    // enhanced code.
    if (line.size() > 3 && line.at(3) == '-')
        return;
    m_building.enhancedCode = EnhancedCodeOf(line, m_enhancedOffered);
    m_complete << std::exchange(m_building, SmtpReply());
}

QList<SmtpReply> ReplyReader::TakeReplies()
{
    return std::exchange(m_complete, {});
}

void ReplyReader::Clear()
{
    *this = ReplyReader();
}
