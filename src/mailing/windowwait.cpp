#include "mailing/windowwait.h"

void WindowWait::Done()
{
    m_done = true;
    QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

bool WindowWait::Wait()
{
    if (!m_done)
        m_loop.exec();
    return m_done;
}
