// vesk-qt-text-target: a Qt Widgets window with one text field, standing in for a Qt application a
// remote user types into. What the field holds is kept in a file, so that a test can check that
// typed text arrived exactly through Qt's own keyboard handling (its keymap, its input method).
//
//   vesk-qt-text-target --out PATH [--presses PATH] [--title TEXT] [--x PX] [--y PX] [--width PX]
//                       [--height PX]
//
// --out is rewritten (through a temporary file and a rename, so a reader never sees half of it)
// after every change with the whole text, UTF-8. --presses gets one line per key press the field
// receives, "<monotonic microseconds> <text of the press, hex UTF-8 or ->", so a test can time a
// key from the tablet to this window. Ends on SIGINT or SIGTERM or when the window is closed.

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QString>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  (void)!::write(signalPipe[1], &byte, 1);
}

std::int64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

class RecordingField final : public QPlainTextEdit {
 public:
  explicit RecordingField(std::FILE* presses) : presses_(presses) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (presses_ != nullptr) {
      const QByteArray text = event->text().toUtf8();
      std::fprintf(presses_, "%lld %s\n", static_cast<long long>(monotonicMicros()),
                   text.isEmpty() ? "-" : text.toHex().constData());
      std::fflush(presses_);
    }
    QPlainTextEdit::keyPressEvent(event);
  }

 private:
  std::FILE* presses_;
};

// With a problem: the problem and the usage on standard error, status 2; without (--help): the
// usage on standard output, status 0.
int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "vesk-qt-text-target: %s\n", problem);
  std::fprintf(problem != nullptr ? stderr : stdout,
               "usage: vesk-qt-text-target --out PATH [--presses PATH] [--title TEXT] [--x PX] [--y PX]\n"
               "                           [--width PX] [--height PX]\n");
  return problem != nullptr ? 2 : 0;
}

std::optional<int> pixels(const char* text, int low) {
  bool ok = false;
  const int value = QString::fromUtf8(text).toInt(&ok);
  if (!ok || value < low || value > 16384) return std::nullopt;
  return value;
}

bool save(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.toUtf8());
  return file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  QString out;
  QString pressesPath;
  QString title = QStringLiteral("vesk-qt-text-target");
  int x = 100, y = 100, width = 640, height = 240;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") return usage(nullptr);
    if (i + 1 >= argc) return usage("every option takes a value");
    const char* value = argv[++i];
    if (argument == "--out") {
      out = QString::fromLocal8Bit(value);
    } else if (argument == "--presses") {
      pressesPath = QString::fromLocal8Bit(value);
    } else if (argument == "--title") {
      title = QString::fromUtf8(value);
    } else if (argument == "--x" || argument == "--y" || argument == "--width" || argument == "--height") {
      const auto number = pixels(value, argument == "--width" || argument == "--height" ? 40 : 0);
      if (!number) return usage("positions are 0..16384 and sizes 40..16384");
      (argument == "--x" ? x : argument == "--y" ? y : argument == "--width" ? width : height) = *number;
    } else {
      return usage("unknown option");
    }
  }
  if (out.isEmpty()) return usage("--out is required");
  std::FILE* presses = nullptr;
  if (!pressesPath.isEmpty()) {
    presses = std::fopen(pressesPath.toLocal8Bit().constData(), "w");
    if (presses == nullptr) return usage("cannot write the --presses file");
  }

  QApplication application(argc, argv);
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return 1;
  QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopper, &QSocketNotifier::activated, &application, [] { QApplication::quit(); });
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  RecordingField field(presses);
  field.setWindowTitle(title);
  field.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  field.setWordWrapMode(QTextOption::WrapAnywhere);
  int exitCode = 0;
  QObject::connect(&field, &QPlainTextEdit::textChanged, &field, [&] {
    if (!save(out, field.toPlainText())) {
      std::fprintf(stderr, "vesk-qt-text-target: cannot write %s\n", out.toLocal8Bit().constData());
      exitCode = 1;
      QApplication::quit();
    }
  });
  if (!save(out, QString())) {
    std::fprintf(stderr, "vesk-qt-text-target: cannot write %s\n", out.toLocal8Bit().constData());
    return 1;
  }
  field.move(x, y);
  field.resize(width, height);
  field.show();
  field.activateWindow();
  const int status = application.exec();
  if (presses != nullptr) std::fclose(presses);
  return exitCode != 0 ? exitCode : status;
}
