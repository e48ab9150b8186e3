#include "recordingmail.h"

#include "mailing/sendlog.h"
#include "smtp/reply.h"
#include "smtp/session.h"

#include <stdexcept>

namespace {

class RecordingComponent : public MailComponent
{
public:
    RecordingComponent(RecordingMail& owner, int instance, SmtpSession& session)
        : m_owner(owner), m_instance(instance), m_session(session)
    {
        ++m_owner.alive;
    }
    ~RecordingComponent() override { --m_owner.alive; }

    void silent(bool value) override { Record(QStringLiteral("silent"), {Flag(value)}); }
    void Logging(bool value) override { Record(QStringLiteral("Logging"), {Flag(value)}); }
    void Account(const SenderAccount& account) override
    {
        Record(QStringLiteral("Account"),
               {account.senderName, account.senderAddress, account.server, account.login, account.password});
    }
    void AddRecipient(const QString& address, const QString& name) override
    {
        m_recipient = address;
        Record(QStringLiteral("AddRecipient"), {address, name});
    }
    void Subject(const QString& subject) override { Record(QStringLiteral("Subject"), {subject}); }
    void body(const QString& text) override { Record(QStringLiteral("body"), {text}); }
    void ListUnsubscribe(bool value) override { Record(QStringLiteral("ListUnsubscribe"), {Flag(value)}); }
    void ListTag(const QByteArray& tag) override
    {
        Record(QStringLiteral("ListTag"), {QString::fromLatin1(tag)});
    }
    void AddAttachment(const QString& path) override { Record(QStringLiteral("AddAttachment"), {path}); }
    void Send(const QString& server, std::function<void()> done) override
    {
        Record(QStringLiteral("Send"), {server});
        if (m_owner.duringSend)
            m_owner.duringSend(m_recipient);
        m_result = m_owner.resultFor(m_recipient);
        m_sent = true;
        // As a server answers: later, and never to a run that is gone with its session.
        QMetaObject::invokeMethod(&m_session, std::move(done), Qt::QueuedConnection);
    }
    QString Log() const override
    {
        const_cast<RecordingComponent*>(this)->Record(QStringLiteral("Log"), {});
        return m_sent ? SendLogOf(m_result) : QString();
    }
    SubmissionResult Result() const override { return m_result; }

private:
    static QString Flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

    void Record(const QString& operation, const QStringList& values)
    {
        if (m_owner.recordCalls)
            m_owner.calls.append({operation, values, m_instance});
        if (!m_owner.throwAt.isEmpty() && m_owner.throwAt == operation)
            throw std::runtime_error(m_owner.throwText.toStdString());
    }

    RecordingMail& m_owner;
    int m_instance;
    SmtpSession& m_session;
    QString m_recipient;
    bool m_sent = false;
    SubmissionResult m_result;
};

} // namespace

RecordingMail::RecordingMail()
    : m_factory(kMailProgId, [this](SmtpSession& session) -> std::unique_ptr<MailComponent> {
          if (throwAt == QLatin1String("create"))
              throw std::runtime_error(throwText.toStdString());
          return std::make_unique<RecordingComponent>(*this, ++instances, session);
      })
{
}

QStringList RecordingMail::Recipients() const
{
    QStringList recipients;
    for (const RecordedCall& call : calls) {
        if (call.operation == QLatin1String("Send")) {
            for (const RecordedCall& earlier : calls) {
                if (earlier.instance == call.instance && earlier.operation == QLatin1String("AddRecipient")) {
                    recipients.append(earlier.values.value(0));
                    break;
                }
            }
        }
    }
    return recipients;
}

QStringList RecordingMail::Operations(int instance) const
{
    QStringList operations;
    for (const RecordedCall& call : calls) {
        if (call.instance == instance)
            operations.append(call.operation);
    }
    return operations;
}

SubmissionResult RecordingMail::Accepted(const QString& reply)
{
    return {.outcome = SubmissionOutcome::Accepted,
            .stage = SmtpStage::EndOfData,
            .replyCode = ReplyCode(reply.toLatin1()),
            .enhancedCode = EnhancedCodeOf(reply.toLatin1(), true),
            .replyText = reply,
            .replyFirstLine = reply,
            .finalDotSent = true,
            .dialogue = {reply}};
}

SubmissionResult RecordingMail::Refused(SmtpStage stage, const QString& reply)
{
    return {.outcome = SubmissionOutcome::Refused,
            .stage = stage,
            .replyCode = ReplyCode(reply.toLatin1()),
            .enhancedCode = EnhancedCodeOf(reply.toLatin1(), true),
            .replyText = reply,
            .replyFirstLine = reply,
            .reason = QStringLiteral("Der Server hat die Nachricht nicht angenommen."),
            .dialogue = {reply}};
}

SubmissionResult RecordingMail::FateUnknown()
{
    return {.outcome = SubmissionOutcome::Unknown,
            .stage = SmtpStage::EndOfData,
            .finalDotSent = true,
            .reason = QStringLiteral("Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet."),
            .dialogue = {QStringLiteral("(Nachricht: 90 Bytes)")}};
}
