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
#include "ui/scanform.hpp"

void TChatForm::Button7Click() {
    platform::Platform& p = platformServices();
    platform::AdapterQuery query = p.adapters();
    using Status = platform::AdapterQuery::Status;
    switch (query.status) {
        case Status::NoAdapters:
            // Nothing was obtained: the list stored before stays.
            p.dialogs().warning(QString::fromLatin1(rules::msg::kNoAdapters));
            return;
        case Status::AllocationFailed:
            AdapterList = {};
            AdapterListStored = false;
            p.dialogs().warning(QString::fromLatin1(rules::msg::kAdapterAllocationFailed));
            return;
        case Status::QueryFailed:
            // Stored, but it names no adapter: the hidden window's passes send nothing.
            query.adapters.clear();
            AdapterList = std::move(query);
            AdapterListStored = true;
            p.dialogs().warning(QString::fromLatin1(rules::msg::kAdapterQueryFailed));
            return;
        case Status::Ok: break;
    }
    AdapterList = std::move(query);
    AdapterListStored = true;

    if (!ScanForm) return;
    ScanForm->ListView->clear();
    const rules::Size size = rules::scanWindowSize(GroupBox7->width());
    ScanForm->setOuterSize(size.width, size.height);
    p.dialogs().showModal(*ScanForm);

    // Whatever closed it. The list is read afresh on every step: a box shown
    // by the connect keeps the loop running, and a pass may clear the list.
    for (int i = 0; i < ScanForm->ListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ScanForm->ListView->topLevelItem(i);
        if (!item->isSelected()) continue;
        // As inet_addr would: text that is no address gives 255.255.255.255,
        // which the connect refuses.
        const std::uint32_t address =
            discovery::parseDotted(item->text(0).toStdString()).value_or(0xFFFFFFFFu);
        RIPEdit4->SetIPAddress(address);
        ClientSocket->close();
        showIdle();
        FileConnectItemClick();
    }
}
