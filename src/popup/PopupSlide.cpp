/*
 * Moves a popup's top left corner through its phases: load starts a slide-in, slideInTick raises
 * it one step per call, turnOut switches a slide-in or rest to a slide-out, and slideOutTick
 * lowers it step by step until it is below the screen. m_slideStep counts up on the way in and
 * down on the way out.
 */
#include "popup/PopupSlide.h"

int PopupSlide::dwellMilliseconds(qint16 msgTime)
{
    // A negative time has no meaning as a dwell; like 0 it keeps the popup until a click.
    return msgTime > 0 ? int(msgTime) * 1000 : 0;
}

void PopupSlide::load(QPoint place, int popupWidth)
{
    m_phase = Phase::SlidingIn;
    m_popupWidth = popupWidth;
    m_topLeft = place;
}

bool PopupSlide::slideInTick(QSize screen)
{
    if (m_phase != Phase::SlidingIn)
        return false;
    // The corner is set from the screen size on each tick rather than moved from where it was. At
    // step 65 the top stands 1950 twips above the bottom.
    m_topLeft.setX(screen.width() - m_popupWidth - rightGapTwips);
    m_topLeft.setY(screen.height() - m_slideStep * stepTwips);
    ++m_slideStep;
    if (m_slideStep > lastSlideInStep) {
        m_phase = Phase::Resting;
        return true;
    }
    return false;
}

bool PopupSlide::turnOut()
{
    if (m_phase != Phase::SlidingIn && m_phase != Phase::Resting)
        return false;
    m_phase = Phase::SlidingOut;
    return true;
}

bool PopupSlide::slideOutTick(QSize screen)
{
    if (m_phase != Phase::SlidingOut)
        return false;
    // The test uses the place set by the previous tick. Step 0 puts the top at the bottom edge and
    // step -1 puts it 30 twips below, so the next tick closes the popup with the counter at -2.
    if (m_topLeft.y() > screen.height()) {
        m_phase = Phase::Closed;
        return true;
    }
    m_topLeft.setY(screen.height() - m_slideStep * stepTwips);
    --m_slideStep;
    return false;
}
