#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QWidget>

class QResizeEvent;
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
    // no size or one over the bounds, or do not decode; then o_refusal, when given, says why if it is worth
    // a line in the log. Touches nothing but the bytes, so that a worker thread may call it.
    static QImage DecodeBoundedPicture(const QByteArray& i_bytes, QString* o_refusal = nullptr);

    struct DecodedPicture
    {
        QImage m_image;
        QString m_refusal;
    };
    // The picture decoded as above and scaled down into the shown box: the work of a worker thread, since
    // a photograph of twelve million pixels takes the better part of a second.
    static DecodedPicture DecodeShownPicture(const QByteArray& i_bytes);
    // The size the picture is drawn at in a view of the given size: within the view's width and half its
    // height, so that the description below it shows without scrolling.
    static QSize FittedPictureSize(QSize i_picture, QSize i_view);

    explicit UserInfoForm(QWidget* ip_parent);
    ~UserInfoForm() override;

    void Init(QString i_user);

    QString User() const { return m_user; }
    bool IsWaiting() const { return m_waiting; }
    // Whether a received picture is still being decoded.
    bool IsDecodingPicture() const { return m_pictureDecoding.isRunning() || !m_nextPictureBytes.isEmpty(); }
    Ui::UserInfoForm& Form() const { return *mp_ui; }

public slots:
    void OnUserInfoReceived(QString i_user, QString i_description, bool i_hasPicture, char* ip_pictureBuffer,
                            int i_pictureBufferLength, int i_uploadSlots, int i_queuedUPloads, bool i_freeUploadSlots);
    void OnConnectionToUserFailed(QString i_user, QString i_connectionType);

protected:
    void showEvent(QShowEvent* ip_event) override;
    void resizeEvent(QResizeEvent* ip_event) override;

private:
    void OnPictureDecoded();
    void DecodeNextPicture();
    // Shows the description, below the picture once it is decoded.
    void ShowInfo();

    Ui::UserInfoForm* mp_ui = nullptr;
    QFutureWatcher<DecodedPicture> m_pictureDecoding;
    // The bytes of a picture that came while another was decoding: only the latest waits, so that a
    // sender repeating his answer makes us hold one decode and one picture's bytes at most.
    QByteArray m_nextPictureBytes;
    QImage m_picture;
    // The description as markup, or empty while no answer came.
    QString m_descriptionHtml;
    QString m_user;
    bool m_waiting = false;
};
