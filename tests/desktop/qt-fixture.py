#!/usr/bin/python3
# A Qt application for the desktop tests: a window with a labelled text field that holds the
# focus, a default "OK" button and a "File" menu with an "Open" item. Its accessibility tree
# has no search interface. Prints "ready" once its window shows.
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import (QApplication, QDialog, QLabel, QLineEdit, QMenuBar, QPushButton,
                             QVBoxLayout)

app = QApplication(sys.argv)
window = QDialog()
window.setWindowTitle("Krelvo Qt Fixture")
layout = QVBoxLayout(window)
menus = QMenuBar(window)
menus.addMenu("File").addAction("Open")
layout.setMenuBar(menus)
label = QLabel("Name:")
field = QLineEdit()
field.setAccessibleName("Name:")
label.setBuddy(field)
layout.addWidget(label)
layout.addWidget(field)
ok = QPushButton("OK")
ok.setDefault(True)
layout.addWidget(ok)
window.setGeometry(700, 100, 360, 200)
window.show()
field.setFocus()
QTimer.singleShot(0, lambda: print("ready", flush=True))
sys.exit(app.exec_())
