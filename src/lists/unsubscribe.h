#pragma once
// Unsubscribing from a newsletter: the list of the mailboxes that asked for no more
// of it, kept by the user next to the address file, and the header by which mail
// programs offer their users to ask for that with one click.

#include "lists/addresslist.h"
#include "smtp/mailingmark.h"

#include <QByteArray>
#include <QString>

struct MailAddress;

// "<address file's name without its last extension><suffix>", next to it: where the
// files that go with an address list lie.
QString SideFilePath(const QString& addressFile, const QString& suffix);
// "<address file's name without its last extension>-abmeldungen.txt", next to it:
// for "kunden.csv" "kunden-abmeldungen.txt".
QString UnsubscribeListPath(const QString& addressFile);
// "<address file's name without its last extension>-unzustellbar.txt", next to it: the
// mailboxes whose mail came back as undeliverable, in the same forms.
QString UndeliverableListPath(const QString& addressFile);

struct UnsubscribeList
{
    AddressKeySet keys{}; // sealed
    // False when the file is there but could not be read: a run must not start then,
    // since sending to someone who unsubscribed cannot be undone.
    bool readable = true;
};
// The unsubscribe list of addressFile, in any of the address list's forms; without
// the file there is nothing to honour.
UnsubscribeList ReadUnsubscribeList(const QString& addressFile);
// The list of undeliverable addresses of addressFile, in the same forms.
UnsubscribeList ReadUndeliverableList(const QString& addressFile);

// The List-Unsubscribe header's value for a newsletter from sender:
// "<mailto:SENDER?subject=Abmelden%20qTAG.PROOF>" with the message's mark, so that the
// request that a mail program sends by it proves whose it is; "?subject=Abmelden"
// without one. The address in its ASCII envelope form with what a mailto URL cannot
// hold percent-encoded, so that it stays on one line.
QByteArray ListUnsubscribeValue(const MailAddress& sender, const MailingMark& mark = {});
