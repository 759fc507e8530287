#include "gui/main/MainWindow.h"

namespace tonvane {

void DetectionRateMeter::Record() {}
double DetectionRateMeter::RecordAndGetMean() { return meanSeconds; }

void MainWindow::OnDecodingReport(void*, std::int32_t, const char*, double, double,
                                  std::uint32_t) {}
void MainWindow::OnProcessingReport(void*, std::int32_t, const char*, double, double,
                                    std::uint32_t) {}
void MainWindow::OnEncodingReport(void*, std::int32_t, const char*, double, double,
                                  std::uint32_t) {}
void MainWindow::OnDecodingProgress(void*, double) {}
void MainWindow::OnEncodingProgress(void*, double) {}
std::int32_t MainWindow::OnEncodingQuestion(void*, const char*) { return 0; }
void MainWindow::ShowDetectedLine(const QString&) {}
void MainWindow::ShowProcessingLine(const QString&, double) {}
void MainWindow::ShowEncodingLine(const QString&) {}
void MainWindow::ShowDecodingProgress(double) {}
void MainWindow::ShowEncodingProgress(double) {}

}  // namespace tonvane
