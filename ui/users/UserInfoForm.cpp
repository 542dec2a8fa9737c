#include "ui/users/UserInfoForm.h"

#include "ui_UserInfoForm.h"

#include "peers/PeerMessenger.h"
#include "store/GeneralFunctions.h"
#include "store/Log.h"
#include "toolkit/EventToolBar.h"

#include <QBuffer>
#include <QtEndian>
#include <QImage>
#include <QImageReader>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace {

constexpr char kInfoIcon[] = ":/icons/info_icon";
constexpr char kLogArea[] = "User Info";

quint16 LittleEndian16(const QByteArray& i_bytes, int i_offset)
{
    return static_cast<quint16>(static_cast<quint8>(i_bytes.at(i_offset)) |
                                (static_cast<quint8>(i_bytes.at(i_offset + 1)) << 8));
}

// What Qt's GIF decoder allocates for the first frame: the logical screen, or the frame's extent where
// it disbelieves the screen. QImageReader::size() tells only the frame's own size, so the header is
// read here; the larger of both bounds either choice. An invalid size when the header is cut short.
QSize GifCanvasSize(const QByteArray& i_bytes)
{
    constexpr int kScreenEnd = 13;
    if (i_bytes.size() < kScreenEnd)
        return QSize();
    const int l_screenWidth = LittleEndian16(i_bytes, 6);
    const int l_screenHeight = LittleEndian16(i_bytes, 8);
    const quint8 l_screenFlags = static_cast<quint8>(i_bytes.at(10));
    int l_offset = kScreenEnd;
    if (l_screenFlags & 0x80)
        l_offset += 3 * (2 << (l_screenFlags & 0x07));
    while (l_offset < i_bytes.size()) {
        const quint8 l_introducer = static_cast<quint8>(i_bytes.at(l_offset));
        if (l_introducer == 0x21) {
            // An extension: its label, then sub-blocks up to an empty one.
            l_offset += 2;
            while (l_offset < i_bytes.size() && i_bytes.at(l_offset) != 0)
                l_offset += 1 + static_cast<quint8>(i_bytes.at(l_offset));
            ++l_offset;
            continue;
        }
        if (l_introducer != 0x2c || l_offset + 9 > i_bytes.size())
            break;
        const int l_frameRight = LittleEndian16(i_bytes, l_offset + 1) + LittleEndian16(i_bytes, l_offset + 5);
        const int l_frameBottom = LittleEndian16(i_bytes, l_offset + 3) + LittleEndian16(i_bytes, l_offset + 7);
        return QSize(qMax(l_screenWidth, l_frameRight), qMax(l_screenHeight, l_frameBottom));
    }
    // No frame: nothing is decoded, but the screen is still what a decoder would take.
    return QSize(l_screenWidth, l_screenHeight);
}

}

QImage UserInfoForm::DecodeBoundedPicture(const QByteArray& i_bytes)
{
    QBuffer l_buffer;
    l_buffer.setData(i_bytes);
    l_buffer.open(QIODevice::ReadOnly);
    QImageReader l_reader(&l_buffer);
    // Only the common picture formats: the rarer decoders have no business with a stranger's bytes.
    const QByteArray l_format = l_reader.format();
    if (!QByteArrayList({"png", "jpeg", "jpg", "gif", "bmp"}).contains(l_format)) {
        Log(kLogArea, 2, QStringLiteral("Picture of an unknown format not shown"));
        return QImage();
    }
    // The other formats allocate the size their header announces, which the reader tells.
    const QSize l_size = l_format == "gif" ? GifCanvasSize(i_bytes) : l_reader.size();
    if (!l_size.isValid() || l_size.width() > kMaxPictureSide || l_size.height() > kMaxPictureSide ||
        static_cast<qint64>(l_size.width()) * l_size.height() > kMaxPicturePixels) {
        Log(kLogArea, 2,
            QStringLiteral("Picture of %1 x %2 pixels not shown").arg(l_size.width()).arg(l_size.height()));
        return QImage();
    }
    QImage l_image = l_reader.read();
    // A decoder may still hand back another size than it announced.
    if (l_image.width() > kMaxPictureSide || l_image.height() > kMaxPictureSide ||
        static_cast<qint64>(l_image.width()) * l_image.height() > kMaxPicturePixels)
        return QImage();
    return l_image;
}

UserInfoForm::UserInfoForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::UserInfoForm)
{
    mp_ui->setupUi(this);
    if (peerMessenger != nullptr)
        connect(peerMessenger, &PeerMessenger::UserInfoReceived, this, &UserInfoForm::OnUserInfoReceived);
}

UserInfoForm::~UserInfoForm()
{
    delete mp_ui;
}

void UserInfoForm::Init(QString i_user)
{
    m_user = i_user;
    if (peerMessenger != nullptr)
        peerMessenger->GetUserInfo(i_user);
    m_waiting = true;
    mp_ui->userInfoText->setHtml(QStringLiteral("Requesting..."));
    if (peerMessenger != nullptr)
        connect(peerMessenger, &PeerMessenger::ConnectionToUserFailed, this, &UserInfoForm::OnConnectionToUserFailed);
}

void UserInfoForm::OnUserInfoReceived(QString i_user, QString i_description, bool i_hasPicture, char* ip_pictureBuffer,
                                      int i_pictureBufferLength, int i_uploadSlots, int i_queuedUPloads,
                                      bool i_freeUploadSlots)
{
    if (i_user != m_user)
        return;
    m_waiting = false;
    mp_ui->uploadSlotsEdit->setText(QString::number(i_uploadSlots));
    mp_ui->queuedUploadsEdit->setText(QString::number(i_queuedUPloads));
    mp_ui->freeToUploadEdit->setText(i_freeUploadSlots ? QStringLiteral("Yes") : QStringLiteral("No"));

    QString l_html;
    if (i_hasPicture && ip_pictureBuffer != nullptr && i_pictureBufferLength > 0) {
        // The bytes belong to the sender and live only during this call.
        QImage l_image = DecodeBoundedPicture(QByteArray(ip_pictureBuffer, i_pictureBufferLength));
        if (!l_image.isNull()) {
            if (l_image.width() > kShownPictureWidth || l_image.height() > kShownPictureHeight)
                l_image = l_image.scaled(kShownPictureWidth, kShownPictureHeight, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
            mp_ui->userInfoText->document()->addResource(QTextDocument::ImageResource,
                                                         QUrl(QString::fromLatin1(kPictureResource)), l_image);
            l_html = QStringLiteral("<img src=\"%1\"><p>").arg(QString::fromLatin1(kPictureResource));
        }
    }
    // A stranger's text is shown as text, with its web addresses as links, never as markup.
    const QString l_description =
        ConvertLinks(EscapeHTML(i_description)).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (!i_description.isEmpty() || i_hasPicture)
        l_html += l_description;
    else
        l_html += QStringLiteral("No user info.");
    mp_ui->userInfoText->setHtml(l_html);
    mp_ui->userInfoText->moveCursor(QTextCursor::Start);
    if (eventToolBar != nullptr)
        eventToolBar->AddEvent(m_user, kInfoIcon, this, QString(), QStringLiteral("user_info"), false);
}

void UserInfoForm::OnConnectionToUserFailed(QString i_user, QString i_connectionType)
{
    if (!m_waiting || i_user != m_user || i_connectionType != QLatin1String("P"))
        return;
    m_waiting = false;
    mp_ui->userInfoText->setPlainText(QStringLiteral("A connection could not be successfully formed to the user."));
    if (eventToolBar != nullptr)
        eventToolBar->AddEvent(m_user, kInfoIcon, this, QString(), QString(), false);
}

void UserInfoForm::showEvent(QShowEvent* ip_event)
{
    QWidget::showEvent(ip_event);
    if (eventToolBar != nullptr)
        eventToolBar->RemoveEvents(this);
}
