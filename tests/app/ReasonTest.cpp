#include "app/FailureReasons.h"
#include "probe/Probe.h"
#include "tests/app/AppTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// A reason is a sentence: the errno behind it never shows as a number.
bool holdsTheNumber(const QString& text, int number)
{
    const QRegularExpression bare(QStringLiteral("(?<![0-9])%1(?![0-9])").arg(number));
    return bare.match(text).hasMatch();
}

ProbeDetail failedCall(const char* call, int error)
{
    ProbeDetail detail;
    detail.failedCall = call;
    detail.socketError = error;
    return detail;
}

// The refusals a probe meets, by errno: what the kernel returns for a send
// to a blackhole, prohibit, unreachable or missing route, through a
// firewall's DROP, with a full queue; each in the user's words.
TEST(ReasonTest, EachRefusalAProbeMeetsIsASentence)
{
    struct Case {
        int resultCode;
        const char* call;
        int error;
        const char* sentence;
    };
    const Case kCases[] = {
        {kPingTimedOut, "sendto", EINVAL, "发送失败：本机的路由表把这个地址设为丢弃（黑洞路由）"},
        {kPingTimedOut, "sendto", ENETUNREACH, "发送失败：本机没有通往这个网络的路由"},
        {kPingTimedOut, "sendto", EHOSTUNREACH, "发送失败：本机的路由表把这个地址设为不可达，或本地网络上没有这个主机"},
        {kPingTimedOut, "sendto", EACCES, "发送失败：本机的路由表或防火墙禁止向这个地址发送"},
        {kPingTimedOut, "sendto", EPERM, "发送失败：本机的防火墙拒绝了发往这个地址的请求"},
        {kPingTimedOut, "sendto", ENOBUFS, "发送失败：本机的发送队列已满，请求没能发出"},
        {kPingTimedOut, "sendto", EMSGSIZE, "发送失败：请求超过了网络接口允许的大小"},
        {kPingTimedOut, "sendto", ENETDOWN, "发送失败：通往这个地址的网络接口已关闭"},
        {kPingWaitFailed, "poll", ENOMEM, "接收回应失败：本机内存不足"},
        {kPingWaitFailed, "recvfrom", ECONNRESET, "接收回应失败：与Velmora的探测进程失去了联系"},
        {kPingNoSocket, "socket", EPERM, "无法打开发送ping的套接字：没有发送ping的权限"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(unreachableSentence(c.resultCode, failedCall(c.call, c.error)), QString::fromUtf8(c.sentence));
    }
    // Any other errno is named in the system's own words.
    EXPECT_EQ(unreachableSentence(kPingTimedOut, failedCall("sendto", EXDEV)),
              QStringLiteral("发送失败：系统报告“%1”").arg(QString::fromLocal8Bit(std::strerror(EXDEV))));
}

// No reason the dialog shows holds a bare number where its words belong:
// every errno, in every probe step and every failed step of a sweep.
TEST(ReasonTest, NoReasonIsABareNumber)
{
    const int kResults[] = {kPingNoSocket, kPingWaitFailed, kPingTimedOut, -99};
    const char* const kCalls[] = {"socket", "sendto", "recvfrom", "poll"};
    const SweepState::Step kSteps[] = {SweepState::Step::StartEngine, SweepState::Step::LockWorkbook,
                                       SweepState::Step::DatedName,   SweepState::Step::OpenWorkbook,
                                       SweepState::Step::ReadSheet,   SweepState::Step::Save};
    for (int error = 1; error < 134; ++error) {
        SCOPED_TRACE(error);
        for (const int result : kResults) {
            for (const char* call : kCalls) {
                const QString sentence = unreachableSentence(result, failedCall(call, error));
                EXPECT_FALSE(sentence.isEmpty());
                EXPECT_FALSE(holdsTheNumber(sentence, error)) << sentence.toStdString();
                EXPECT_FALSE(sentence.contains(QStringLiteral("系统错误"))) << sentence.toStdString();
            }
        }
        for (const SweepState::Step step : kSteps) {
            const QString sentence = failureSentence(step, xlsx::ErrorCode::Io, error,
                                                     QStringLiteral("文件「hosts.xlsx」"));
            EXPECT_FALSE(holdsTheNumber(sentence, error)) << sentence.toStdString();
            EXPECT_EQ(foreignWords(sentence, {QStringLiteral("hosts.xlsx")}), QStringList()) << sentence.toStdString();
        }
    }
}

}  // namespace
