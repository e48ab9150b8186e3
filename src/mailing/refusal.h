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
