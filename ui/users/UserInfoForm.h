#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

class QShowEvent;

namespace Ui {
class UserInfoForm;
}

// What another user tells about himself: description, picture, upload slots, queue and free slot.
// Asks when it opens and alerts when the answer or a failure comes.
class UserInfoForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(UserInfoForm)

public:
    // Pictures are decoded only up to these dimensions, so a stranger's announced size cannot make us
    // allocate more than a few tens of megabytes.
    static constexpr int kMaxPictureSide = 8192;
    static constexpr qint64 kMaxPicturePixels = 16 * 1024 * 1024;
    static constexpr int kShownPictureWidth = 800;
    static constexpr int kShownPictureHeight = 400;
    static constexpr char kPictureResource[] = "UserImage";

    // The picture of the bytes, or a null image when they are not a PNG, JPEG, GIF or BMP picture, announce
    // no size or one over the bounds, or do not decode.
    static QImage DecodeBoundedPicture(const QByteArray& i_bytes);

    explicit UserInfoForm(QWidget* ip_parent);
    ~UserInfoForm() override;

    void Init(QString i_user);

    QString User() const { return m_user; }
    bool IsWaiting() const { return m_waiting; }
    Ui::UserInfoForm& Form() const { return *mp_ui; }

public slots:
    void OnUserInfoReceived(QString i_user, QString i_description, bool i_hasPicture, char* ip_pictureBuffer,
                            int i_pictureBufferLength, int i_uploadSlots, int i_queuedUPloads, bool i_freeUploadSlots);
    void OnConnectionToUserFailed(QString i_user, QString i_connectionType);

protected:
    void showEvent(QShowEvent* ip_event) override;

private:
    Ui::UserInfoForm* mp_ui = nullptr;
    QString m_user;
    bool m_waiting = false;
};
