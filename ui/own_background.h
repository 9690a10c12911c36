#pragma once
// Qt fills the background of a control that asks for it (autoFillBackground) in a painter of its
// own, just before the control's paint opens another. A control that changes at every poll takes
// the fill over instead and does it in the painter that then draws it: one painter a paint, the
// same pixels.
class QPainter;
class QRegion;
class QWidget;

namespace ui {

// Marks the control (Qt::WA_OpaquePaintEvent) when Qt fills its background with a plain colour;
// its paint must then call FillOwnBackground first. Nothing changes for any other control.
void TakeOverBackground(QWidget& w);

// What Qt's fill would have drawn of `region`, for a control marked so; one whose brush is no
// longer a plain colour (a new palette) gets Qt's own fill back from its next paint on.
void FillOwnBackground(QWidget& w, QPainter& p, const QRegion& region);

} // namespace ui
