// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "E-Mail's list import": reads a text file of names and addresses, shows the
// records it finds under the parsing options chosen, and on "Import" hands
// back the entries to add to the e-mail list it was opened for.
#include "MailListImport.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableView;
class QVBoxLayout;
class ImportPreviewModel;

class TFormMailListImport : public QDialog
{
    Q_OBJECT
public:
    // Asks for the file to read; an empty path is a cancel. The window's own
    // asks with the file dialog.
    using FileChooser = std::function<QString(QWidget *parent)>;

    enum Preset
    {
        NoPreset = -1,
        Csv = 0,
        Tdf = 1
    };

    explicit TFormMailListImport(QWidget *parent = nullptr);
    ~TFormMailListImport() override;
    void retranslate();

    void setFileChooser(FileChooser chooser);
    // Every control reset for an import into the black (true) or white list;
    // once shown, the window asks for the file.
    void prepare(bool blackList);
    // The entries "Import" handed back; empty until then.
    QList<EMailInfo> importedEntries() const { return m_imported; }
    // The records the preview shows now, each with its status.
    const QList<ImportRecord> &records() const { return m_records; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void buildFormatOptions(QVBoxLayout *options);
    void buildFieldOptions(QVBoxLayout *options);
    void buildPlacementOptions(QVBoxLayout *options);
    void buildPreview(QHBoxLayout *body);
    void buildStatusRow(QVBoxLayout *column);
    void connectControls();
    void chooseFile();
    // Takes in the file's lines; false (and the reason shown) when refused,
    // or quietly when it does not exist.
    bool loadFile(const QString &path);
    void presetChosen(int index);
    // A separator or skip option changed: the preset no longer describes it.
    void optionChanged();
    void rebuildPreview();
    void importRecords();
    QByteArray separator() const;
    QString askWithDialog();

    FileChooser m_chooser;
    bool m_blackList = false;
    bool m_quiet = false; // resetting or applying a preset: no rebuilds
    bool m_fileAsked = false;
    bool m_loaded = false;
    QList<QByteArray> m_lines;
    QList<ImportRecord> m_records;
    QList<EMailInfo> m_imported;

    QLabel *m_presetLabel;
    QComboBox *m_preset;
    QGroupBox *m_separatorGroup;
    QButtonGroup *m_separators;
    QRadioButton *m_tab;
    QRadioButton *m_space;
    QRadioButton *m_other;
    QLineEdit *m_otherText;
    QGroupBox *m_fieldsGroup;
    QLabel *m_nameLabel;
    QSpinBox *m_nameField;
    QLabel *m_emailLabel;
    QSpinBox *m_emailField;
    QGroupBox *m_skipGroup;
    QCheckBox *m_skipFirst;
    QSpinBox *m_skipFirstCount;
    QLabel *m_skipFirstUnit;
    QCheckBox *m_skipLast;
    QSpinBox *m_skipLastCount;
    QLabel *m_skipLastUnit;
    QLabel *m_positionLabel;
    QComboBox *m_position;
    QCheckBox *m_convert;
    QTableView *m_preview;
    ImportPreviewModel *m_model;
    QLabel *m_target;
    QLabel *m_status;
    QPushButton *m_import;
    QPushButton *m_close;
};
