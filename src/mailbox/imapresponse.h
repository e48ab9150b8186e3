#pragma once
// The server's side of an IMAP dialogue (RFC 3501), cut into responses as the bytes
// arrive: a line, with the literals ("{n}" and then n bytes) that continue it, up to
// the line that ends without one. The reader holds no more than one response and what
// has come of the next, both bounded: a server that sends a longer line or a larger
// literal than the client asked for gets a fault, not the memory.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

struct ImapResponse
{
    enum class Kind { Untagged, Tagged, Continuation };
    Kind kind = Kind::Untagged;
    QByteArray tag{}; // of a tagged response
    // What follows "* ", the tag or "+ ": each literal stands in it as its "{n}" marker,
    // and the line that continues it follows the marker at once.
    QByteArray text{};
    QList<QByteArray> literals{};
};

class ImapResponseReader
{
public:
    // A response's lines together, literals aside: a CAPABILITY or a FETCH line.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    enum class Fault { None, LineTooLong, LiteralTooLarge, NotAResponse };

    // The largest literal taken; the client sets it to what its command asks for.
    void SetMaxLiteralBytes(qsizetype bytes) { m_maxLiteral = bytes; }
    void Feed(QByteArrayView bytes);
    // The responses complete so far, in order; those before a fault too, however the
    // bytes came.
    QList<ImapResponse> TakeResponses();
    Fault CurrentFault() const { return m_fault; }
    // Forgets everything, a fault too: what came before a TLS handshake is not kept.
    void Clear();

private:
    void TakeLine(QByteArrayView line);
    void Complete();

    QByteArray m_buffer;
    qsizetype m_pos = 0;
    QByteArray m_text;
    QList<QByteArray> m_literals;
    qsizetype m_literalLeft = 0;
    qsizetype m_maxLiteral = 0;
    QList<ImapResponse> m_ready;
    Fault m_fault = Fault::None;
};

// The parts of a status response: "OK [UIDNEXT 4392] Predicted next UID".
struct ImapStatus
{
    QByteArray word{};     // "OK", "NO", "BAD", "BYE", "PREAUTH", upper case; empty when none
    QByteArray code{};     // "UIDNEXT", upper case; empty without one
    QByteArray codeText{}; // what follows the code inside the brackets: "4392"
    QByteArray text{};     // the human-readable rest
};
// The status of a response's text, when it is one (for an untagged response: the
// text does not begin with a number).
ImapStatus ReadStatus(const QByteArray& text);

// Reads the values of a response's text one after the other: atoms, numbers, quoted
// strings, literals, NIL and parenthesised lists. An atom takes a section and a partial
// with it, so that "BODY[HEADER.FIELDS (FROM)]<0>" is one.
class ImapTokens
{
public:
    // Lists inside lists deeper than this are no value: nothing a server has to say
    // nests so deep, and a reader that followed a line of 64 KB of "(" would need
    // more stack than a thread has.
    static constexpr int kMaxDepth = 64;

    explicit ImapTokens(const ImapResponse& response, qsizetype from = 0);

    bool AtEnd();
    // The next character is c: taken, or left and false.
    bool Take(char c);
    std::optional<QByteArray> Atom();
    std::optional<quint64> Number();
    // A quoted string or a literal, NIL as empty; nothing for another value.
    std::optional<QByteArray> NString();
    // Passes over the next value, a list with all it holds; false for a list nested
    // deeper than kMaxDepth.
    bool Skip();

private:
    void SkipBlanks();
    bool SkipAt(int depth);

    const ImapResponse& m_response;
    qsizetype m_pos;
    qsizetype m_literal = 0;
};

// The items of a FETCH response's text ("12 FETCH (UID 7 RFC822.SIZE 100 BODY[] {100})"):
// the UID, the size and the body or header section; any other item is passed over.
struct FetchItems
{
    quint32 uid = 0;
    qint64 size = -1; // RFC822.SIZE; -1 when the server did not say
    std::optional<QByteArray> body{};
};
// Nothing for a FETCH whose items cannot be read.
std::optional<FetchItems> ReadFetchItems(const ImapResponse& response);
