#include "mailing/mailcomponent.h"
// Placeholder until this part lands.
#include <stdexcept>
std::unique_ptr<MailComponent> CreateMailComponent(const QString&) { throw std::runtime_error("not built"); }
MailComponentFactory SetMailComponentFactory(const QString&, MailComponentFactory) { return {}; }
QString SendOneMail(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&,
                    const QString&, const QString&, const QString&, const QString&) { return {}; }
