#include "mailing/windowwait.h"

void WindowWait::Done()
{
    m_done = true;
    QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

namespace {

// Waits follow one another within a step, never one inside another: a wait that
// started inside another would keep the outer one from ending when its work does.
int g_depth = 0;

} // namespace

bool WindowWait::Wait()
{
    Q_ASSERT(g_depth == 0);
    ++g_depth;
    if (!m_done)
        m_loop.exec();
    --g_depth;
    return m_done;
}
