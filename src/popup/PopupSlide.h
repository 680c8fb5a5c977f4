#pragma once

#include <QPoint>
#include <QSize>
#include <QtGlobal>

// The popup's course, in twips: up into the bottom right corner of the screen in steps of
// 30 twips, a rest, then down out of the screen. The step counter is never reset, so a popup
// starts from the count the last one left: the first popup of a run takes 66 steps up, every
// later one 68, the first two of them below the screen, and all rest at the same place.
class PopupSlide final
{
public:
    enum class Phase { Closed, SlidingIn, Resting, SlidingOut };

    static constexpr int stepTwips = 30;
    static constexpr int lastSlideInStep = 65;
    static constexpr int rightGapTwips = 200;

    // The dwell for the msgTime setting; 0 means the popup stays until it is clicked.
    static int dwellMilliseconds(qint16 msgTime);

    // Starts a slide-in of a popup of the given width whose top left corner is at place,
    // the off-screen spot where it was shown.
    void load(QPoint place, int popupWidth);

    // One step of the slide-in on a screen of the given size; true when the slide-in ended.
    bool slideInTick(QSize screen);

    // Turns a popup that slides in or rests into one that slides out; false in any other
    // phase, which is left as it is.
    bool turnOut();

    // One step of the slide-out; true when the popup has passed the bottom of the screen and
    // is closed.
    bool slideOutTick(QSize screen);

    Phase phase() const { return m_phase; }
    int slideStep() const { return m_slideStep; }
    QPoint topLeft() const { return m_topLeft; }

private:
    Phase m_phase = Phase::Closed;
    int m_slideStep = 0;
    int m_popupWidth = 0;
    QPoint m_topLeft;
};
