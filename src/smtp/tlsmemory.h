#pragma once
// Which servers have spoken TLS after STARTTLS. Such a server is never again used
// in clear: where its EHLO reply no longer offers STARTTLS, or it refuses STARTTLS,
// someone in between may have taken it out, and every address and text of a
// mailing would pass in clear. Kept in the per-user store (text/userstore.h), one
// key per server name and port, apart from the settings file.

#include "smtp/serveraddress.h"

bool SpokeTlsBefore(const SmtpServerAddress& server);
void RememberTls(const SmtpServerAddress& server);
