// The Scan command: the adapter list, the modal scan window, and the
// connection to the device picked there.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "rules/identity.hpp"
#include "rules/messages.hpp"
#include "discovery/scan_rules.hpp"
#include "desktop/ripedit.hpp"
#include "ui/chatform.hpp"
#include "ui/chatform_layout.hpp"
#include "ui/scanform.hpp"

void TChatForm::Button7Click() {
    if (!scanForm_ && makeScanForm_) scanForm_ = makeScanForm_();
    platform::Platform& p = platformServices();
    platform::AdapterQuery query = p.adapters();
    using Status = platform::AdapterQuery::Status;
    switch (query.status) {
        case Status::NoAdapters:
            // Nothing was obtained: the list stored before stays.
            p.dialogs().warning(QString::fromLatin1(rules::msg::kNoAdapters));
            return;
        case Status::AllocationFailed:
            if (scanForm_) scanForm_->forgetAdapters();
            p.dialogs().warning(QString::fromLatin1(rules::msg::kAdapterAllocationFailed));
            return;
        case Status::QueryFailed:
            // Stored, but it names no adapter: the hidden window's passes send nothing.
            if (scanForm_) scanForm_->storeAdapters({});
            p.dialogs().warning(QString::fromLatin1(rules::msg::kAdapterQueryFailed));
            return;
        case Status::Ok: break;
    }
    if (!scanForm_) return;
    scanForm_->storeAdapters(std::move(query.adapters));
    scanForm_->clearList();
    const rules::Size size = rules::scanWindowSize(identificationBox_->width());
    scanForm_->setOuterSize(ui::layout::windowExtent(size.width, p.layoutScale()),
                            ui::layout::windowExtent(size.height, p.layoutScale()));
    p.dialogs().showModal(*scanForm_);

    // Whatever closed it, the rows selected in it are picked (one at most).
    for (const QString& text : scanForm_->selectedAddresses()) {
        // As inet_addr would: text that is no address gives 255.255.255.255,
        // which the connect refuses.
        const std::uint32_t address = discovery::parseDotted(text.toStdString()).value_or(0xFFFFFFFFu);
        deviceAddressEdit_->SetIPAddress(address);
        conversation_->close();
        showIdle();
        FileConnectItemClick();
    }
}
