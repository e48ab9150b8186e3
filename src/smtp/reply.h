#pragma once
// Server replies as the dialogue reads them: one or more lines "NNN-text" closed by
// "NNN text", put together from whatever pieces the connection hands over. A reply
// is bounded in line length and number of lines, so that a server that never ends
// a line or never ends a reply cannot make the program hold more and more of it.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// The code of a reply line ("NNN", "NNN text" or "NNN-text") when it is one a
// server may send (200 to 599); 0 for any other line.
int ReplyCode(QByteArrayView line);

struct SmtpReply
{
    int code = 0;
    QString enhancedCode{}; // "5.1.1" when its last line carries one
    QStringList lines{};    // as the server sent them, without their line ends

    // The whole reply on one line, "550 5.1.1 text text": for a log line or a cell.
    QString OneLine() const;
    // The texts after the code and the enhanced code, each line's, in order.
    QStringList Texts() const;
};

// "x.y.z" at the start of a reply line's text, when the server said it sends such
// codes (ENHANCEDSTATUSCODES) or its class matches the reply's own; empty otherwise.
QString EnhancedCodeOf(QByteArrayView line, bool offered);

class ReplyReader
{
public:
    static constexpr qsizetype kMaxLineBytes = 2000;
    static constexpr int kMaxLines = 100;

    enum class Fault {
        None,
        LineTooLong,  // a line (or what came of it so far) beyond kMaxLineBytes
        TooManyLines, // a reply of more than kMaxLines lines
        NotAReply,    // a line that does not begin with a reply code
        MixedCodes,   // a reply whose lines do not all carry the same code
    };

    // Whether the server said it sends enhanced status codes; read from EHLO.
    void SetEnhancedCodesOffered(bool offered) { m_enhancedOffered = offered; }
    // Takes the bytes as they came. Complete replies wait in Replies; after a fault
    // nothing more is taken.
    void Feed(QByteArrayView bytes);
    // The complete replies so far, oldest first; taking them empties the list.
    QList<SmtpReply> TakeReplies();
    Fault CurrentFault() const { return m_fault; }
    // Starts afresh, as a new reader: what came before a TLS handshake, and the
    // fault it caused, must not count after it.
    void Clear();

private:
    void TakeLine(QByteArrayView line);

    QByteArray m_partial;
    SmtpReply m_building;
    QList<SmtpReply> m_complete;
    Fault m_fault = Fault::None;
    bool m_enhancedOffered = false;
};
