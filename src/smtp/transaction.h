#pragma once
// One message's way through a session, and its transaction once the connection
// takes messages: MAIL FROM, RCPT TO and DATA (in one write where the server offers
// PIPELINING), the message data dot-stuffed and handed to the connection as fast as
// it takes it, and the reply to the final dot, whose time limit counts from the
// last byte that left the machine. A refused message is reset with RSET, so that
// the connection serves the next one.
//
// It holds what became of the message and the dialogue its log shows, from the
// session's first line about the connection to the last reply; the session hands
// it the connection's failures through the same Fail as its own refusals.

#include "smtp/capabilities.h"
#include "smtp/channel.h"
#include "smtp/dialoguelog.h"
#include "smtp/messagedata.h"
#include "smtp/result.h"

#include <QTimer>

class SmtpTransaction
{
public:
    enum class Phase {
        Waiting,    // for a connection that takes messages
        Mail,       // MAIL FROM went out (pipelined: RCPT TO and DATA too); its reply awaited
        Recipients, // MAIL FROM accepted: RCPT TO and DATA, and their replies
        Data,       // the message data going out
        EndOfData,  // the final dot handed over; its reply awaited
        Refused,    // a reply refused it: the rest of a pipelined group's replies are read
        Reset,      // RSET went out after the refusal
    };
    // How an ended transaction leaves the connection.
    enum class Afterwards {
        Keep, // as it is: fit for the next message, or the session's to end
        Drop, // unfit for anything more
    };
    // What a transaction asks of the session whose connection it goes over.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // Whether the connection serves another message after this one: a refused
        // message is reset for it (RSET), which a connection that ends needs not.
        virtual bool ConnectionGoesOn() const = 0;
        // The transaction is over and its result final. The owner may destroy it in
        // here: a transaction does nothing after the call.
        virtual void TransactionOver(Afterwards afterwards) = 0;
    };

    SmtpTransaction(const OutgoingMessage& message, SmtpChannel& channel, Owner& owner);
    SmtpTransaction(const SmtpTransaction&) = delete;
    SmtpTransaction& operator=(const SmtpTransaction&) = delete;

    // The connection takes messages, with what its server offers.
    void Start(const Capabilities& offered);
    void OnReply(SmtpCommand command, const SmtpReply& reply);
    // Bytes of the connection went out: the data goes on, and the reply limit counts
    // from now.
    void OnMoved();
    // The message fails at `stage`, refused by the reply, or for the reason alone
    // where no reply decided (code 0): the connection was lost, a time limit ran out,
    // a check failed; of unknown fate then once the final dot had left. A refusal
    // before it stands. The transaction then ends, or goes on to read what a
    // pipelined group has still to answer, and to RSET.
    void Fail(SmtpStage stage, const SmtpReply& reply, const QString& reason);
    // What a failed login found out about logins with an access token, for the
    // result (smtp/result.h); the session says it before the login's Fail.
    void NoteLogin(bool tokenRefused, bool tokenLoginsOnly)
    {
        m_result.tokenRefused = tokenRefused;
        m_result.tokenLoginsOnly = tokenLoginsOnly;
    }
    // The server ended the connection at MAIL FROM after it had carried `served`
    // messages; the message goes over a new one.
    void NoteConnectionEnded(int served) { m_result.endedAfter = served; }
    // Whether nothing of the message has been accepted or refused yet: it may still
    // go over another connection, whole.
    bool Untouched() const { return m_phase == Phase::Waiting || m_phase == Phase::Mail; }
    // Its connection is gone before that: it waits for the next.
    void Withdraw() { m_phase = Phase::Waiting; }
    // The stage it has come to, once the connection took it.
    SmtpStage Stage() const;

    void Log(const QString& line) { m_dialogue.Add(line); }
    SubmissionResult Result() const;
    // The result of a message ended from outside now.
    SubmissionResult Cancelled(SmtpStage stage) const;

private:
    void OnMail(const SmtpReply& reply);
    void OnRcpt(const SmtpReply& reply);
    void OnData(const SmtpReply& reply);
    void OnEndOfData(const SmtpReply& reply);
    void AfterRefusal(SmtpCommand command, const SmtpReply& reply);
    // The verdict of Fail, in the result and, where the data stopped short, the log.
    void Record(SmtpStage stage, const SmtpReply& reply, const QString& reason);
    void SendNextRecipientOrData();
    void WriteData();
    void EndData();
    void WatchDrain();
    // After a refusal: RSET, or the end where the connection goes no further.
    void Reset();
    void Over(Afterwards afterwards);
    bool DataGoing() const { return m_phase == Phase::Data || m_phase == Phase::EndOfData; }
    bool FinalDotLeft() const { return m_dotEnd >= 0 && m_channel.HasLeft(m_dotEnd); }

    SmtpChannel& m_channel;
    Owner& m_owner;
    OutgoingMessage m_message;
    MessageData m_data;
    SubmissionResult m_result;
    DialogueLog m_dialogue;
    Capabilities m_offered;
    Phase m_phase = Phase::Waiting;
    qsizetype m_nextRecipient = 0;
    bool m_atLineStart = true;
    qint64 m_dataBytes = 0;
    qint64 m_dotEnd = -1; // where the final dot ends among the bytes handed to the connection
    // While the system still holds message data after the final dot left the program.
    QTimer m_drainTimer;
    qint64 m_drainLeft = 0;
};
