#include "app/preflight.h"

#include "desktop/platform.h"
#include "text/files.h"
#include "text/textfunctions.h"

namespace {

const QString kAttachmentMissing =
    QStringLiteral("Die für den Email-Anhang vorgesehene Datei konnte nicht gefunden werden.\\n\\n"
                   "Soll der Versand trotzdem gestartet werden?");

} // namespace

bool PreflightCheck(const QString& attachmentText)
{
    if (attachmentText.isEmpty())
        return true;
    if (FileExists(attachmentText))
        return true;
    return MsgBox(FormatText(kAttachmentMissing), MsgBoxStyle::YesNo | MsgBoxStyle::Question |
                                                      MsgBoxStyle::DefaultButton2) == MsgBoxResult::Yes;
}
