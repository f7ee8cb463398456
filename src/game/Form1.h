// The figure's window: the start-up of the scene and the game it plays.
#pragma once

#include "platform/form.h"

#include <QCoreApplication>

#include <QTimer>
#include <qrgb.h>

#include <array>
#include <cstdint>

// The figure's colours by colour index.
inline constexpr std::array<QRgb, 3> FigureColors = {
    qRgb(40, 40, 40),    // near-black
    qRgb(200, 200, 200), // light grey
    qRgb(128, 0, 0),     // dark red
};

enum class GameState {
    Wait,  // between challenges; the timer is off
    Fall0, // the challenge is announced; the basin waits
    Fall,  // the basin falls, seen only near the top and near the figure
    Stop,  // stopped by the player; the fall goes on out of sight
    Hit,   // the basin hit the figure and bounces off
    Clear, // the stopped fall reached the head: score it
};

class Form1 : public platform::FormClass<Form1>
{
    Q_DECLARE_TR_FUNCTIONS(Form1)

public:
    Form1();

    // The game's variables, all in twips, ticks or points.
    struct Variables
    {
        ::GameState GameState = ::GameState::Wait;
        std::int32_t Speed = 0;
        std::int32_t DropY = 0;
        std::int32_t HitFrame = 0;
        std::int32_t StopTicks = 0;
        std::int32_t TotalScore = 0;
        std::int32_t Round = 0;
        std::int32_t BestTotal = 0;
        std::int32_t StartTop = 0;
    };
    const Variables &variables() const { return m_vars; }
    // The 50 ms timer that drives the game while a challenge is under way.
    QTimer &timer() { return Timer1; }

    // A left click on the figure: starts a challenge, or stops the basin.
    void Form_Click();
    // A button pressed on the figure: the right one opens the menu.
    void Form_MouseDown(Qt::MouseButton button);
    // One step of the game, every 50 ms while a challenge is under way.
    void Timer1_Timer();
    // The desktop changed (a monitor, its size, a panel, the scale): the scene
    // is placed again as at start-up. A challenge under way whose measures
    // changed is called off: it is played again, from its start, on the new ones.
    void Desktop_Change();
    // The figure left the player's screen (false) or came back (true): a
    // challenge under way waits for it.
    void Form_Sight(bool inSight);

protected:
    void Load() override;
    void QueryUnload() override;
    void click() override { Form_Click(); }
    void mouseDown(Qt::MouseButton button) override { Form_MouseDown(button); }
    void SceneSight(bool inSight) override { Form_Sight(inSight); }

private:
    // What a challenge is measured by: the usable screen's edges and the factors.
    struct Measures
    {
        std::int32_t left, top, height, speedCap, band;
        bool operator==(const Measures &) const = default;
    };
    static Measures measures();
    void PlaceScene();
    void CalcDropStart();
    double headLine() const;
    void accelerate();
    void tickFall0();
    void tickFall();
    void tickStop();
    void tickHit();
    void failChallenge();
    void tickClear();

    Variables m_vars;
    QTimer Timer1;
    bool m_inTick = false;
    bool m_waitingForSight = false; // the timer is off until the figure is back
    Measures m_placedFor{};
    bool m_balloonSpeaks = false; // the balloon stands beside the figure or the basin, not parked
};
