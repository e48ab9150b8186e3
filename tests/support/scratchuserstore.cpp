#include "scratchuserstore.h"

void ScratchUserStore::Renew()
{
    m_override.reset();
    m_override.emplace(m_dir.filePath(QStringLiteral("user-%1.ini").arg(++m_renewed)));
}
