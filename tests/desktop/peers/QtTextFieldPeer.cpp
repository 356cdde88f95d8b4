// A Qt text field in a process of its own, driven over standard input, one command a line:
//   text            -> "text <base64 of the field's UTF-8 text>"
//   set <base64>    -> replaces the text, "ok"
//   select <a> <b>  -> selects characters a..b, "ok"
//   focused         -> "focused 1" while the field has the keyboard focus, else "focused 0"
//   arrivals        -> "arrivals <first> <last>": CLOCK_MONOTONIC nanoseconds of the first and
//                      last change to the text since the last "set" (0 0: none)
// It prints "ready" once its field has the keyboard focus.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

void reply(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QPlainTextEdit field;
    field.setWindowTitle(QStringLiteral("Qt text field peer"));
    field.setTabChangesFocus(false);
    field.resize(600, 400);
    field.show();
    field.activateWindow();
    field.setFocus();

    QTimer readiness;
    readiness.setInterval(20);
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (field.hasFocus() && field.isActiveWindow()) {
            readiness.stop();
            reply("ready");
        } else {
            field.activateWindow();
            field.setFocus();
        }
    });
    readiness.start();

    // When the text changed, as a person would see it arrive.
    qint64 firstChange = 0;
    qint64 lastChange = 0;
    QObject::connect(&field, &QPlainTextEdit::textChanged, [&] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        lastChange = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
        if (firstChange == 0) {
            firstChange = lastChange;
        }
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            const QByteArray& command = words.value(0);
            if (command == "text") {
                reply("text " + field.toPlainText().toUtf8().toBase64());
            } else if (command == "set") {
                field.setPlainText(QString::fromUtf8(QByteArray::fromBase64(words.value(1))));
                firstChange = lastChange = 0;
                reply("ok");
            } else if (command == "select") {
                QTextCursor cursor = field.textCursor();
                cursor.setPosition(words.value(1).toInt());
                cursor.setPosition(words.value(2).toInt(), QTextCursor::KeepAnchor);
                field.setTextCursor(cursor);
                reply("ok");
            } else if (command == "arrivals") {
                reply("arrivals " + QByteArray::number(firstChange) + ' ' + QByteArray::number(lastChange));
            } else if (command == "focused") {
                reply(field.hasFocus() && field.isActiveWindow() ? "focused 1" : "focused 0");
            } else {
                reply("error");
            }
        }
    });
    return app.exec();
}
