#pragma once
// What a server's refusal means for a mailing: whom it refuses (this sender, or
// this recipient) and for how long (for now, for good, for today). The run waits,
// slows down, records, or stops by it.

#include "smtp/result.h"

enum class RefusalClass {
    None,             // no refusal of the server: accepted, or failed without its word
    SenderForNow,     // the server takes nothing from this sender for now: wait, then go on
    RecipientForNow,  // this recipient is refused for now: another start may reach it
    RecipientForGood, // this recipient is refused for good
    NotToday,         // the server takes no more from this sender today: stop
};

RefusalClass ClassifyRefusal(const SubmissionResult& result);

// Whether the receiving provider refuses the message because the sender's domain is not
// authenticated (SPF, DKIM, DMARC): Gmail's "550 5.7.26", Microsoft's "550 5.7.515",
// Yahoo's "554 5.7.9" and their texts. Every message from that domain to that provider
// meets the same refusal until the domain's owner publishes the records.
bool RefusesUnauthenticatedDomain(const SubmissionResult& result);
