#include "ui/users/UserInfoForm.h"

#include "ui_UserInfoForm.h"

#include "peers/PeerMessenger.h"
#include "store/base/GeneralFunctions.h"
#include "store/Log.h"
#include "toolkit/EventToolBar.h"

#include <QBuffer>
#include <QtConcurrent>
#include <QtEndian>
#include <QImage>
#include <QImageReader>
#include <QTextCursor>
#include <QScrollBar>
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

QImage UserInfoForm::DecodeBoundedPicture(const QByteArray& i_bytes, QString* o_refusal)
{
    QBuffer l_buffer;
    l_buffer.setData(i_bytes);
    l_buffer.open(QIODevice::ReadOnly);
    QImageReader l_reader(&l_buffer);
    // Only the common picture formats: the rarer decoders have no business with a stranger's bytes.
    const QByteArray l_format = l_reader.format();
    if (!QByteArrayList({"png", "jpeg", "jpg", "gif", "bmp"}).contains(l_format)) {
        if (o_refusal != nullptr)
            *o_refusal = QStringLiteral("Picture of an unknown format not shown");
        return QImage();
    }
    // The other formats allocate the size their header announces, which the reader tells.
    const QSize l_size = l_format == "gif" ? GifCanvasSize(i_bytes) : l_reader.size();
    if (!l_size.isValid() || l_size.width() > kMaxPictureSide || l_size.height() > kMaxPictureSide ||
        static_cast<qint64>(l_size.width()) * l_size.height() > kMaxPicturePixels) {
        if (o_refusal != nullptr)
            *o_refusal = QStringLiteral("Picture of %1 x %2 pixels not shown").arg(l_size.width()).arg(l_size.height());
        return QImage();
    }
    QImage l_image = l_reader.read();
    // A decoder may still hand back another size than it announced.
    if (l_image.width() > kMaxPictureSide || l_image.height() > kMaxPictureSide ||
        static_cast<qint64>(l_image.width()) * l_image.height() > kMaxPicturePixels)
        return QImage();
    return l_image;
}

UserInfoForm::DecodedPicture UserInfoForm::DecodeShownPicture(const QByteArray& i_bytes)
{
    DecodedPicture l_decoded;
    l_decoded.m_image = DecodeBoundedPicture(i_bytes, &l_decoded.m_refusal);
    if (l_decoded.m_image.width() > kShownPictureWidth || l_decoded.m_image.height() > kShownPictureHeight)
        l_decoded.m_image = l_decoded.m_image.scaled(kShownPictureWidth, kShownPictureHeight, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation);
    return l_decoded;
}

QSize UserInfoForm::FittedPictureSize(QSize i_picture, QSize i_view)
{
    // A view not yet laid out still shows a picture of a reasonable size.
    constexpr int kLeastBoxSide = 64;
    const QSize l_box(qMax(kLeastBoxSide, i_view.width()), qMax(kLeastBoxSide, i_view.height() / 2));
    if (i_picture.width() <= l_box.width() && i_picture.height() <= l_box.height())
        return i_picture;
    return i_picture.scaled(l_box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

UserInfoForm::UserInfoForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::UserInfoForm)
{
    mp_ui->setupUi(this);
    connect(&m_pictureDecoding, &QFutureWatcher<DecodedPicture>::finished, this, &UserInfoForm::OnPictureDecoded);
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

    m_picture = QImage();
    // A stranger's text is shown as text, with its web addresses as links, never as markup.
    m_descriptionHtml = ConvertLinks(EscapeHTML(i_description)).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (i_description.isEmpty() && !i_hasPicture)
        m_descriptionHtml = QStringLiteral("No user info.");
    if (i_hasPicture && ip_pictureBuffer != nullptr && i_pictureBufferLength > 0) {
        // The bytes belong to the sender and live only during this call; the picture comes on a later turn.
        m_nextPictureBytes = QByteArray(ip_pictureBuffer, i_pictureBufferLength);
        DecodeNextPicture();
    }
    ShowInfo();
    mp_ui->userInfoText->moveCursor(QTextCursor::Start);
    if (eventToolBar != nullptr)
        eventToolBar->AddEvent(m_user, kInfoIcon, this, QString(), QStringLiteral("user_info"), false);
}

void UserInfoForm::DecodeNextPicture()
{
    if (m_pictureDecoding.isRunning() || m_nextPictureBytes.isEmpty())
        return;
    m_pictureDecoding.setFuture(QtConcurrent::run(&UserInfoForm::DecodeShownPicture, m_nextPictureBytes));
    m_nextPictureBytes.clear();
}

void UserInfoForm::OnPictureDecoded()
{
    // An answer that came meanwhile replaced the one this picture belongs to, and decodes its own.
    if (!m_nextPictureBytes.isEmpty()) {
        DecodeNextPicture();
        return;
    }
    const DecodedPicture l_decoded = m_pictureDecoding.result();
    if (!l_decoded.m_refusal.isEmpty())
        Log(kLogArea, 2, l_decoded.m_refusal);
    m_picture = l_decoded.m_image;
    if (m_picture.isNull())
        return;
    mp_ui->userInfoText->document()->addResource(QTextDocument::ImageResource,
                                                 QUrl(QString::fromLatin1(kPictureResource)), m_picture);
    ShowInfo();
}

void UserInfoForm::ShowInfo()
{
    if (m_picture.isNull()) {
        mp_ui->userInfoText->setHtml(m_descriptionHtml);
        return;
    }
    const QSize l_shown = FittedPictureSize(m_picture.size(), mp_ui->userInfoText->viewport()->size());
    const int l_scrolled = mp_ui->userInfoText->verticalScrollBar()->value();
    mp_ui->userInfoText->setHtml(QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\"><p>")
                                     .arg(QString::fromLatin1(kPictureResource))
                                     .arg(l_shown.width())
                                     .arg(l_shown.height()) +
                                 m_descriptionHtml);
    mp_ui->userInfoText->verticalScrollBar()->setValue(l_scrolled);
}

void UserInfoForm::resizeEvent(QResizeEvent* ip_event)
{
    QWidget::resizeEvent(ip_event);
    if (!m_picture.isNull())
        ShowInfo();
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
