#pragma once
// The window in which the user sets up one encoding job: one tab per input/output pair.

#include <QWidget>

#include <string>
#include <vector>

namespace tonvane {

class MainWindow;

enum EncoderType { FileEncoder = 0, RealTimeEncoder = 1 };

class EncoderWindow : public QWidget {
    Q_OBJECT

public:
    explicit EncoderWindow(QWidget* parent);
    ~EncoderWindow() override;

    int GetPayloadSize() const;
    int GetCodeBase() const;
    unsigned int GetKey() const;
    const std::vector<int>& GetScheduleKinds() const { return mScheduleKinds; }
    const std::vector<std::wstring>& GetInputFiles() const { return mInputFiles; }
    const std::vector<std::wstring>& GetOutputFiles() const { return mOutputFiles; }
    const std::wstring& GetInputDevice() const { return mInputDeviceName; }
    const std::wstring& GetOutputDevice() const { return mOutputDeviceName; }
    const std::vector<std::vector<std::string>>& GetCodeLists() const { return mCodeLists; }

signals:
    void Validated(bool is_file);

public slots:
    void CleanAllInputs(tonvane::EncoderType type);
    void Validate();

private:
    std::vector<int> mScheduleKinds;
    MainWindow* mMainWindow = nullptr;
    std::vector<std::wstring> mInputFiles;
    std::vector<std::wstring> mOutputFiles;
    std::wstring mInputDeviceName;
    std::wstring mOutputDeviceName;
    std::vector<std::vector<std::string>> mCodeLists;
};

}  // namespace tonvane
