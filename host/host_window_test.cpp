/*
 * Checks a new host window's title, restored geometry and hidden state, then that attachApp leads
 * to a maximised show.
 */
#include "host/host_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

TEST(HostWindow, TitleRestoredGeometryAndMaximisedOnceTheAppIsIn) {
  velmora::host::HostWindow window;
  EXPECT_EQ(window.windowTitle(), "PDV VELMORA");
  EXPECT_EQ(window.geometry(), QRect(10, 10, 1280, 720));
  EXPECT_FALSE(window.isVisible());  // hidden until the app's root is in place

  auto* root = new QWidget(&window);
  window.attachApp(root);
  // The show waits on a zero-delay timer, so events are pumped for at most 3000 ms.
  QElapsedTimer t;
  t.start();
  while (!window.isVisible() && t.elapsed() < 3000) QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(window.centralWidget(), root);
  EXPECT_EQ(window.normalGeometry().size(), QSize(1280, 720));
}
