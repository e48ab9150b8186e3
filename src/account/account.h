#pragma once
// Finding the account from the sender address: where the servers, the ports and the
// sign-in of an address come from, without a widget.
//
//   account/accountsearch.h  the search, step by step, each step with its time limit
//   account/foundaccount.h   what it finds, and the table's part in it
//   account/accounttexts.h   what the window says about it
//   account/autoconfig.h     the reader of a domain's configuration file (fuzzed)
//   account/domainlookups.h  a domain's configuration file and SRV records, asked at once
//   account/dnsrecords.h     MX, SRV and TXT records through the system's resolver
//   account/httpsfetch.h     one small file over https, never http
//   account/serverprobe.h    a guessed server greeted and checked, left before any login
//
// The providers' table itself is the sign-in's (signin/providers.h), one table for both.

#include "account/accountsearch.h"
#include "account/accounttexts.h"
#include "account/foundaccount.h"
