#pragma once

#include "Korvel/shell/KorvelSliderModel.h"

#include <QWidget>

namespace korvel {

// The shared slider: a rail with the filled part, tick dots and a thumb, the value's text under
// it, drag and arrow-key input, and a standard slider for assistive technologies. The value lives
// in the caller's binding: call update() after changing it elsewhere. Disabled (setEnabled(false)),
// it neither takes focus nor handles keys.
class KorvelSlider : public QWidget {
public:
    KorvelSlider(KorvelSliderModel::Binding value, double lower, double upper, double step,
                 std::vector<double> tickValues, std::string accessibilityLabel,
                 std::function<std::string(double)> formatter, QWidget* parent = nullptr);

    KorvelSliderModel& model() { return model_; }
    const KorvelSliderModel& model() const { return model_; }
    // The track area: full width, 24 high, at the top.
    QRectF trackRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void valueWritten();
    void updateFocusPolicy();

    KorvelSliderModel model_;
    bool trackingDrag_ = false;
};

} // namespace korvel
