#pragma once

#include <QString>
#include <QStringList>

// A program run to its end; false with its output when it fails.
bool RunToEnd(const QString &program, const QStringList &arguments, QString &error);

// True when this process may make namespaces of these kinds ("-n", "-m"; root, or the
// capability).
bool CanUnshare(const QStringList &kinds);

// Two network namespaces joined by a veth pair, made by the test and removed by its
// destructor whatever the outcome: "a" holds 169.254.77.1, "b" 169.254.77.2 and .3.
// Their names hold the test's purpose and pid, so that two runs cannot collide.
class NamespacePair
{
public:
    static constexpr const char *MAC_B = "02:00:5e:10:77:02";

    explicit NamespacePair(const QString &purpose)
        : purpose_(purpose)
    {}
    ~NamespacePair();
    NamespacePair(const NamespacePair &) = delete;
    NamespacePair &operator=(const NamespacePair &) = delete;

    bool Create(QString &error);
    // Gives b's side of the pair another MAC, as a board swapped in that does not
    // announce itself (no gratuitous ARP).
    bool SetMacB(const QString &mac, QString &error);

    QString a, b;

private:
    QString purpose_;
    QStringList made_;
};
