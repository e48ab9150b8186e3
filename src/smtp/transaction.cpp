#include "smtp/transaction.h"

#include "smtp/headers.h"
#include "smtp/sessiontexts.h"

namespace {

using namespace SessionText;

// How much of the message data may wait in the connection's buffers at a time.
constexpr qint64 kDataHighWater = 256 * 1024;
constexpr qint64 kDataChunk = 64 * 1024;
// How often it is looked whether the system has sent more of the message data
// after the final dot left the program.
constexpr int kDrainPollMs = 250;

QString NoSmtpUtf8Reason(const OutgoingMessage& message)
{
    QString address = message.sender.Text();
    for (const OutgoingMessage::Recipient& recipient : message.recipients) {
        if (recipient.address.NeedsSmtpUtf8())
            address = recipient.address.Text();
    }
    return kNoSmtpUtf8.arg(QuotedText(address));
}

} // namespace

SmtpTransaction::SmtpTransaction(const OutgoingMessage& message, SmtpChannel& channel, Owner& owner)
    : m_channel(channel), m_owner(owner), m_message(message), m_data(message)
{
    m_drainTimer.setInterval(kDrainPollMs);
    QObject::connect(&m_drainTimer, &QTimer::timeout, &m_drainTimer, [this] { WatchDrain(); });
}

void SmtpTransaction::Start(const Capabilities& offered)
{
    m_offered = offered;
    if (m_offered.sizeLimit > 0 && m_data.Size() > m_offered.sizeLimit)
        return Fail(SmtpStage::Mail, {}, kTooLarge.arg(m_data.Size()).arg(m_offered.sizeLimit));
    const bool utf8 = m_message.NeedsSmtpUtf8();
    if (utf8 && !m_offered.smtpUtf8)
        return Fail(SmtpStage::Mail, {}, NoSmtpUtf8Reason(m_message));
    QByteArray mail = "MAIL FROM:<" + m_message.sender.Text().toUtf8() + '>';
    if (m_offered.sizeLimit > 0)
        mail += " SIZE=" + QByteArray::number(m_data.Size());
    if (utf8)
        mail += m_offered.eightBitMime ? " SMTPUTF8 BODY=8BITMIME" : " SMTPUTF8";
    m_phase = Phase::Mail;
    m_nextRecipient = 0;
    m_channel.Send(SmtpCommand::Mail, mail);
    if (!m_offered.pipelining)
        return;
    // MAIL FROM, every RCPT TO and DATA in one write; their replies come in order.
    while (m_nextRecipient < m_message.recipients.size())
        SendNextRecipientOrData();
    SendNextRecipientOrData();
}

void SmtpTransaction::SendNextRecipientOrData()
{
    if (m_nextRecipient < m_message.recipients.size()) {
        const MailAddress& address = m_message.recipients.at(m_nextRecipient++).address;
        m_channel.Send(SmtpCommand::Rcpt, "RCPT TO:<" + address.Text().toUtf8() + '>');
        return;
    }
    m_channel.Send(SmtpCommand::Data, "DATA");
}

void SmtpTransaction::OnReply(SmtpCommand command, const SmtpReply& reply)
{
    switch (m_phase) {
    case Phase::Mail:
        return OnMail(reply);
    case Phase::Recipients:
        return command == SmtpCommand::Data ? OnData(reply) : OnRcpt(reply);
    case Phase::EndOfData:
        return OnEndOfData(reply);
    case Phase::Refused:
        return AfterRefusal(command, reply);
    case Phase::Reset:
        return Over(reply.code >= 400 ? Afterwards::Drop : Afterwards::Keep);
    case Phase::Waiting:
    case Phase::Data:
        break; // nothing of the transaction is awaited
    }
}

void SmtpTransaction::OnMail(const SmtpReply& reply)
{
    if (reply.code >= 400)
        return Fail(SmtpStage::Mail, reply, kSenderRefused);
    m_phase = Phase::Recipients;
    if (!m_offered.pipelining)
        SendNextRecipientOrData();
}

void SmtpTransaction::OnRcpt(const SmtpReply& reply)
{
    if (reply.code >= 400)
        return Fail(SmtpStage::Rcpt, reply, kRecipientRefused);
    if (!m_offered.pipelining)
        SendNextRecipientOrData();
}

void SmtpTransaction::OnData(const SmtpReply& reply)
{
    if (reply.code >= 400)
        return Fail(SmtpStage::Data, reply, kMessageRefused);
    m_phase = Phase::Data;
    m_channel.ArmReplyLimit();
    WriteData();
}

void SmtpTransaction::WriteData()
{
    while (m_phase == Phase::Data && m_channel.Buffered() < kDataHighWater) {
        const QByteArray chunk = m_data.Read(kDataChunk);
        // The message must not arrive other than it was: without the final dot the
        // server keeps nothing of it.
        if (!m_data.Fault().isEmpty())
            return Fail(SmtpStage::Data, {}, m_data.Fault() + kNotDelivered);
        if (!chunk.isEmpty()) {
            m_channel.Write(DotStuffed(chunk, m_atLineStart));
            m_dataBytes += chunk.size();
        }
        if (m_data.AtEnd())
            EndData();
    }
}

void SmtpTransaction::EndData()
{
    m_channel.Write(m_atLineStart ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n"));
    m_dotEnd = m_channel.Queued();
    m_phase = Phase::EndOfData;
    m_channel.LogWhenSent(kDataSent.arg(m_dataBytes));
    m_channel.Await(SmtpCommand::EndOfData);
    m_channel.ArmReplyLimit();
}

void SmtpTransaction::OnMoved()
{
    if (!DataGoing())
        return;
    m_channel.ArmReplyLimit();
    if (m_phase == Phase::Data) {
        WriteData();
        return;
    }
    // The final dot has left the program; the system may still hold much of the
    // data, which on a slow uplink takes long to go out. The limit counts from the
    // last byte that left the machine.
    if (FinalDotLeft() && !m_drainTimer.isActive()) {
        m_drainLeft = m_channel.UnsentBytes().value_or(0);
        if (m_drainLeft > 0)
            m_drainTimer.start();
    }
}

void SmtpTransaction::WatchDrain()
{
    const qint64 left = m_channel.UnsentBytes().value_or(0);
    if (left < m_drainLeft)
        m_channel.ArmReplyLimit();
    m_drainLeft = left;
    if (left == 0)
        m_drainTimer.stop();
}

void SmtpTransaction::OnEndOfData(const SmtpReply& reply)
{
    m_drainTimer.stop();
    m_result.finalDotSent = true;
    if (reply.code >= 400)
        return Fail(SmtpStage::EndOfData, reply, kMessageRefused);
    m_result.outcome = SubmissionOutcome::Accepted;
    m_result.stage = SmtpStage::EndOfData;
    m_result.replyCode = reply.code;
    m_result.enhancedCode = reply.enhancedCode;
    m_result.replyText = reply.OneLine();
    m_result.replyFirstLine = reply.lines.value(0);
    Over(Afterwards::Keep);
}

void SmtpTransaction::Fail(SmtpStage stage, const SmtpReply& reply, const QString& reason)
{
    if (m_phase != Phase::Refused && m_phase != Phase::Reset)
        Record(stage, reply, reason);
    // Before MAIL FROM the connection is the session's to end; without a reply, or
    // after 421, nothing more goes over it.
    if (m_phase == Phase::Waiting)
        return Over(Afterwards::Keep);
    if (reply.code == 0 || reply.code == 421)
        return Over(Afterwards::Drop);
    m_phase = Phase::Refused;
    // Pipelined, the replies to the rest of the group are still to come.
    if (!m_channel.Awaits())
        Reset();
}

void SmtpTransaction::Record(SmtpStage stage, const SmtpReply& reply, const QString& reason)
{
    // Without a reply, a message whose final dot has left may have arrived all the same.
    const bool unknown = reply.code == 0 && FinalDotLeft();
    if (reply.code == 0 && DataGoing() && !unknown)
        Log((m_data.Fault().isEmpty() ? kDataCut : kDataBroken).arg(m_dataBytes));
    m_result.outcome = reply.code != 0 ? SubmissionOutcome::Refused
                       : unknown       ? SubmissionOutcome::Unknown
                                       : SubmissionOutcome::Failed;
    m_result.stage = stage;
    m_result.replyCode = reply.code;
    m_result.enhancedCode = reply.enhancedCode;
    m_result.replyText = reply.code != 0 ? reply.OneLine() : QString();
    m_result.replyFirstLine = reply.code != 0 ? reply.lines.value(0) : QString();
    m_result.finalDotSent = m_result.finalDotSent || unknown;
    m_result.reason = reason;
}

void SmtpTransaction::AfterRefusal(SmtpCommand command, const SmtpReply& reply)
{
    // Only a pipelined DATA can be taken after a refusal. No data may follow it, not
    // even an empty message: the connection is given up instead.
    if (reply.code == 421 || (command == SmtpCommand::Data && reply.code < 400))
        return Over(Afterwards::Drop);
    if (!m_channel.Awaits())
        Reset();
}

void SmtpTransaction::Reset()
{
    if (!m_owner.ConnectionGoesOn())
        return Over(Afterwards::Keep);
    m_phase = Phase::Reset;
    m_channel.Send(SmtpCommand::Rset, "RSET");
}

void SmtpTransaction::Over(Afterwards afterwards)
{
    m_drainTimer.stop();
    m_owner.TransactionOver(afterwards);
}

SmtpStage SmtpTransaction::Stage() const
{
    switch (m_phase) {
    case Phase::Waiting:
    case Phase::Mail:
        return SmtpStage::Mail;
    case Phase::Recipients:
        return SmtpStage::Rcpt;
    case Phase::Data:
        return SmtpStage::Data;
    case Phase::EndOfData:
        return SmtpStage::EndOfData;
    case Phase::Refused:
    case Phase::Reset:
        break;
    }
    return m_result.stage; // the refusal's
}

SubmissionResult SmtpTransaction::Result() const
{
    SubmissionResult result = m_result;
    result.dialogue = m_dialogue.Lines();
    return result;
}

SubmissionResult SmtpTransaction::Cancelled(SmtpStage stage) const
{
    // A message whose final dot has left may have arrived: its fate is unknown,
    // and it must not be sent again.
    const bool unknown = FinalDotLeft();
    return {.outcome = unknown ? SubmissionOutcome::Unknown : SubmissionOutcome::Cancelled,
            .stage = stage,
            .finalDotSent = unknown,
            .reason = kCancelledReason,
            .dialogue = m_dialogue.Lines()};
}
