#include "app/FailureReasons.h"

#include "probe/Probe.h"
#include "probe/ProbeText.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Damage inside the file: the same remedy whatever the part.
#define VELMORA_RESAVE "请在Excel中打开它并另存一份，再选择另存的那一份。"

// What the system refused, by errno. These come first: an engine code says
// only which step gave up, the errno why.
const struct {
    int systemError;
    const char* sentence;
} kSystemReasons[] = {
    {ENOENT, "找不到%1：它可能已被移动、改名或删除。请确认它的位置后重新选择。"},
    {ENOTDIR, "找不到%1：它所在的文件夹已不存在。请确认它的位置后重新选择。"},
    {EACCES, "没有访问%1的权限。请让管理员开放权限，或把工作簿复制到自己的文件夹中再选择。"},
    {EPERM, "系统不允许访问%1。请让管理员开放权限，或把工作簿复制到自己的文件夹中再选择。"},
    {EROFS, "%1所在的位置只能读、不能写。请把工作簿复制到可以写入的文件夹中再选择。"},
    {ENOSPC, "磁盘空间不足，无法写入%1。请腾出磁盘空间后再试。"},
    {EDQUOT, "您的磁盘配额已用完，无法写入%1。请删除一些文件或联系管理员后再试。"},
    {EFBIG, "%1超出了这个磁盘允许的文件大小。请换一个磁盘后再试。"},
    {EIO, "读写%1时磁盘出错。请检查磁盘，或把工作簿复制到其他磁盘后再试。"},
    {EISDIR, "%1的位置上有一个同名的文件夹，结果无法保存在那里。请把这个文件夹移走或改名后再试。"},
    {ENAMETOOLONG, "%1的名字太长：加上日期后，文件夹放不下这个名字。请给工作簿改一个较短的名字后再选择。"},
    {EWOULDBLOCK, "另一个Velmora正在处理这个文件，请等它结束后再试。"},
    {EBUSY, "%1正被另一个程序占用。请等它结束后再试。"},
    {EMFILE, "打开的文件太多，无法再打开%1。请关闭一些程序后再试。"},
    {ENFILE, "系统打开的文件太多，无法再打开%1。请关闭一些程序后再试。"},
    {ENOMEM, "内存不足，无法处理%1。请关闭一些程序后再试。"},
    {ELOOP, "%1的路径中有循环的链接，无法打开。请直接选择工作簿本身。"},
};

// What the workbook engine found, by its error code.
const struct {
    xlsx::ErrorCode code;
    const char* sentence;
} kEngineReasons[] = {
    {xlsx::ErrorCode::Io, "无法读写%1：它可能不是普通文件（例如是文件夹、设备或管道）。请选择一个普通的Excel工作簿。"},
    {xlsx::ErrorCode::NotZip, "%1不是有效的Excel工作簿：它可能已损坏，或是改了扩展名的其他文件。" VELMORA_RESAVE},
    {xlsx::ErrorCode::Encrypted, "%1设有密码保护，无法读取。请在Excel中取消密码后另存一份，再选择另存的那一份。"},
    {xlsx::ErrorCode::LimitExceeded, "%1太大，超出了能安全读取的范围。请把它拆成几个较小的工作簿后再试。"},
    {xlsx::ErrorCode::DuplicateEntry, "%1的内部结构有误，可能已损坏。" VELMORA_RESAVE},
    {xlsx::ErrorCode::MissingPart, "%1缺少必需的内容，可能已损坏。" VELMORA_RESAVE},
    {xlsx::ErrorCode::MalformedXml, "%1的内容已损坏，无法读取。" VELMORA_RESAVE},
    {xlsx::ErrorCode::ForbiddenDtd, "%1含有出于安全原因不能读取的内容。" VELMORA_RESAVE},
    {xlsx::ErrorCode::BadReference, "%1中有超出工作表范围的单元格，可能已损坏。" VELMORA_RESAVE},
    {xlsx::ErrorCode::IndexOutOfRange, "%1中的文字或格式编号有误，可能已损坏。" VELMORA_RESAVE},
    {xlsx::ErrorCode::Unsupported,
     "%1的格式无法读取（例如二进制工作簿或旧版工作簿）。请在Excel中把它另存为“Excel工作簿”格式，再选择另存的那一份。"},
    {xlsx::ErrorCode::InvalidArgument, "在工作簿中找不到%1，文件可能已被修改。请重新选择文件。"},
    {xlsx::ErrorCode::Cancelled, "处理%1的操作已被取消。"},
    {xlsx::ErrorCode::SourceChanged,
     "所选的工作簿在处理期间被修改或替换了，为免保存过时的结果，没有写入%1。请重新选择文件再做一次。"},
    {xlsx::ErrorCode::NotFlushed, "%1已保存，但未能确认已写入磁盘；断电后它可能丢失。请检查磁盘后再做一次。"},
};

const char kUnknownReason[] = "处理%1时出了错。请再试一次；如果仍然不行，请把“显示详情...”中的内容告诉管理员。";

// What the user can do besides, by the step that failed.
const char* stepAdvice(SweepState::Step step)
{
    switch (step) {
    case SweepState::Step::ReadSheet:
        return "也可以取消勾选这个工作表，只处理其他工作表。";
    case SweepState::Step::Save:
    case SweepState::Step::StartEngine:
    case SweepState::Step::LockWorkbook:
    case SweepState::Step::DatedName:
    case SweepState::Step::OpenWorkbook:
    case SweepState::Step::None:
        break;
    }
    return "";
}

const char* reasonFor(xlsx::ErrorCode code, int systemError)
{
    if (systemError == EAGAIN) {
        systemError = EWOULDBLOCK;
    }
    for (const auto& reason : kSystemReasons) {
        if (systemError != 0 && reason.systemError == systemError) {
            return reason.sentence;
        }
    }
    for (const auto& reason : kEngineReasons) {
        if (reason.code == code) {
            return reason.sentence;
        }
    }
    return kUnknownReason;
}

// Why the system refused a probe's call, by errno, as the kernel means it
// for an ICMP socket: a route of type blackhole fails a send with EINVAL, a
// prohibit route with EACCES, an unreachable route with EHOSTUNREACH, a
// missing route with ENETUNREACH, and a firewall's DROP on output with EPERM.
const struct {
    int systemError;
    const char* sentence;
} kProbeSystemReasons[] = {
    {EINVAL, "本机的路由表把这个地址设为丢弃（黑洞路由）"},
    {ENETUNREACH, "本机没有通往这个网络的路由"},
    {EHOSTUNREACH, "本机的路由表把这个地址设为不可达，或本地网络上没有这个主机"},
    {EACCES, "本机的路由表或防火墙禁止向这个地址发送"},
    {EPERM, "本机的防火墙拒绝了发往这个地址的请求"},
    {ENOBUFS, "本机的发送队列已满，请求没能发出"},
    {EMSGSIZE, "请求超过了网络接口允许的大小"},
    {ENETDOWN, "通往这个地址的网络接口已关闭"},
    {EHOSTDOWN, "这个主机已关闭"},
    {EADDRNOTAVAIL, "本机没有可以用来发送的地址"},
    {ENOMEM, "本机内存不足"},
    {EAGAIN, "系统暂时无法处理这个请求"},
    {EINTR, "请求被系统中断"},
    {EPIPE, "与Velmora的探测进程失去了联系"},
    {ECONNRESET, "与Velmora的探测进程失去了联系"},
    {EBADMSG, "Velmora的探测进程回答的内容有误"},
};

// Which step of the probe met the refusal, by the call that failed.
QString probeStep(const char* failedCall)
{
    if (failedCall == nullptr) {
        return QStringLiteral("检测失败");
    }
    const std::string call(failedCall);
    if (call == "sendto") {
        return QStringLiteral("发送失败");
    }
    if (call == "socket") {
        return QStringLiteral("无法打开发送ping的套接字");
    }
    return QStringLiteral("接收回应失败");
}

// A refusal the table does not know is still named in words: the system's
// own description (English in the C locale) stands in the details list, never
// a bare number.
QString probeSystemReason(int error)
{
    for (const auto& reason : kProbeSystemReasons) {
        if (reason.systemError == error) {
            return QString::fromUtf8(reason.sentence);
        }
    }
    // glibc describes only the errnos it defines; any other would read as
    // "Unknown error" and its number.
    if (error == 0 || strerrordesc_np(error) == nullptr) {
        return QStringLiteral("系统没有说明原因");
    }
    return QStringLiteral("系统报告“%1”").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString probeFailure(const ProbeDetail& detail)
{
    // Only the right to send ICMP is refused at the socket's creation.
    const bool socketRefused = detail.failedCall != nullptr && std::string(detail.failedCall) == "socket" &&
                               (detail.socketError == EPERM || detail.socketError == EACCES);
    if (socketRefused) {
        return probeStep(detail.failedCall) + QStringLiteral("：没有发送ping的权限");
    }
    return probeStep(detail.failedCall) + QStringLiteral("：") + probeSystemReason(detail.socketError);
}

}  // namespace

QString failureSentence(SweepState::Step step, xlsx::ErrorCode code, int systemError, const QString& subject)
{
    QString sentence = QString::fromUtf8(reasonFor(code, systemError));
    if (sentence.contains(QLatin1String("%1"))) {
        sentence = sentence.arg(subject);
    }
    return sentence + QString::fromUtf8(stepAdvice(step));
}

QString unreachableSentence(int resultCode, const ProbeDetail& detail)
{
    switch (resultCode) {
    case kPingReachable:
        return {};
    case kPingHostNotFound:
        return QStringLiteral("不是可用的地址");
    case kPingTooSlow:
        if (detail.replies > 0) {
            return QStringLiteral("回应用了 %1 毫秒，超过1000毫秒").arg(detail.rttUs[detail.replies - 1] / 1000);
        }
        return QStringLiteral("回应超过1000毫秒");
    case kPingTimedOut:
        if (detail.icmpError) {
            return QStringLiteral("%1 报告无法到达").arg(QString::fromStdString(addressText(detail.errorFrom)));
        }
        if (detail.failedCall) {
            return probeFailure(detail);
        }
        return QStringLiteral("5秒内没有回应");
    default:
        break;
    }
    return probeFailure(detail);
}
