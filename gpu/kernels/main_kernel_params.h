// The parameters of the main glass kernel, VorelKernelCUDA, in their order:
//   P(position, letter, name, source)
// The letters make the kernel's signature and the names its parameter names
// (kernel_table.inc); a parameter whose source is `block` is the field of that
// name in GpuRenderArgs (gpu/gpu_render_args.h). The other sources are what
// the launch computes (`launch`), fields of the device state (`state`) and
// values fixed at build time (`constant`). The order and letters are a device
// interface, shared by the PTX entry and the Direct3D 12 constant block.
//
// The parameters named cN are fixed values whose meaning lies in the kernel;
// the render only passes them.
//
// Slots 187 to 189, 191 and 192 held the sizes of the LT map bake and of the
// local-depth grid. Both are off in this build, so those slots were always
// zero (and the two pointers, 186 and 190, stay null); they carry instead what
// places an environment map besides its offset, which the block has no other
// room for: the output's origin in pixels, the pad of cut edges (a whole
// number of pixels, exact in a float) and the environment layer's offset in
// map widths and heights, as fixed-point fractions (common/map_offset_fixed.h).
//
// Slot 211 held the first reserved value, always zero. It carries the
// background layer's own plain scale: slot 110 folds it with the world
// lock's, and the kernel tells the two apart where the processor does (a
// backdrop scaled against the glass weakens Real Glass's second image and
// widens Liquid Glass's sharp disc; a world-lock scale does neither).
#pragma once

#define VOREL_MAIN_KERNEL_PARAMS(P) \
    P(0, "4", glass, block) \
    P(1, "4", background, block) \
    P(2, "4", environment, block) \
    P(3, "4", output, block) \
    P(4, "i", glassPitch, block) \
    P(5, "i", bgPitch, block) \
    P(6, "i", envPitch, block) \
    P(7, "i", outPitch, block) \
    P(8, "i", outW, block) \
    P(9, "i", outH, block) \
    P(10, "i", glassOffsetX, block) \
    P(11, "i", glassOffsetY, block) \
    P(12, "i", glassW, block) \
    P(13, "i", glassH, block) \
    P(14, "i", bgW, block) \
    P(15, "i", bgH, block) \
    P(16, "i", envW, block) \
    P(17, "i", envH, block) \
    P(18, "f", refractionIndex, block) \
    P(19, "f", thickness, block) \
    P(20, "f", smoothness, block) \
    P(21, "f", envReflection, block) \
    P(22, "f", reflectionBlur, block) \
    P(23, "f", specular, block) \
    P(24, "f", specularBlur, block) \
    P(25, "f", chromaticAberration, block) \
    P(26, "f", roughness, block) \
    P(27, "f", lightAngle, block) \
    P(28, "f", dropShadow, block) \
    P(29, "f", shadowSpread, block) \
    P(30, "f", glassTint, block) \
    P(31, "f", shadowDistance, block) \
    P(32, "f", causticsIntensity, block) \
    P(33, "f", causticsSize, block) \
    P(34, "f", innerShadow, block) \
    P(35, "f", innerShadowSpread, block) \
    P(36, "f", fresnelIntensity, block) \
    P(37, "f", fresnelBlur, block) \
    P(38, "f", envRotationDeg, block) \
    P(39, "f", bgOffsetX, block) \
    P(40, "f", bgOffsetY, block) \
    P(41, "i", hasBackground, block) \
    P(42, "i", hasEnvironment, block) \
    P(43, "i", marble, block) \
    P(44, "4", bump, block) \
    P(45, "i", bumpMode, block) \
    P(46, "f", bumpStrength, block) \
    P(47, "f", bumpOffsetX, block) \
    P(48, "f", bumpOffsetY, block) \
    P(49, "i", bumpW, block) \
    P(50, "i", bumpH, block) \
    P(51, "i", bumpPitch, block) \
    P(52, "i", hasBump, block) \
    P(53, "i", distortMode, block) \
    P(54, "i", flipX, block) \
    P(55, "i", flipY, block) \
    P(56, "F", dome, launch) \
    P(57, "i", domeW, launch) \
    P(58, "i", domeH, launch) \
    P(59, "f", domeInflate, launch) \
    P(60, "F", caustics, launch) \
    P(61, "i", causticsW, launch) \
    P(62, "i", causticsH, launch) \
    P(63, "i", causticsPad, launch) \
    P(64, "f", clarity, block) \
    P(65, "f", edgeDarkness, block) \
    P(66, "f", prism, block) \
    P(67, "i", reservedFlag, block) \
    P(68, "f", glassBlur, block) \
    P(69, "f", shapeCx, block) \
    P(70, "f", shapeCy, block) \
    P(71, "f", halfW, block) \
    P(72, "f", halfH, block) \
    P(73, "B", studioMap, block) \
    P(74, "i", studioW, block) \
    P(75, "i", studioH, block) \
    P(76, "f", studioPanU, block) \
    P(77, "f", studioPanV, block) \
    P(78, "f", envOffsetX, block) \
    P(79, "f", envOffsetY, block) \
    P(80, "f", refractionSmoothing, block) \
    P(81, "f", qualityFactor, block) \
    P(82, "f", pixelScale, block) \
    P(83, "i", envFlat, block) \
    P(84, "f", envSize, block) \
    P(85, "f", studioContrast, block) \
    P(86, "f", studioBrightness, block) \
    P(87, "f", studioVariation, block) \
    P(88, "f", studioBlur, block) \
    P(89, "f", fresnelWidth, block) \
    P(90, "f", facetRandom, block) \
    P(91, "f", specularColorR, block) \
    P(92, "f", specularColorG, block) \
    P(93, "f", specularColorB, block) \
    P(94, "f", shadowColorR, block) \
    P(95, "f", shadowColorG, block) \
    P(96, "f", shadowColorB, block) \
    P(97, "f", causticsColorR, block) \
    P(98, "f", causticsColorG, block) \
    P(99, "f", causticsColorB, block) \
    P(100, "f", bumpScale, block) \
    P(101, "f", bumpEvolution, block) \
    P(102, "f", facetSize, block) \
    P(103, "f", facetSeed, block) \
    P(104, "i", studioOff, block) \
    P(105, "i", hostLowQuality, block) \
    P(106, "f", studioRefl, block) \
    P(107, "f", innerLight, block) \
    P(108, "f", facetEdge, block) \
    P(109, "f", rimWrap, block) \
    P(110, "f", worldLockScale, block) \
    P(111, "f", innerLightColorR, block) \
    P(112, "f", innerLightColorG, block) \
    P(113, "f", innerLightColorB, block) \
    P(114, "i", bgMapOn, block) \
    P(115, "f", bgAffine1, block) \
    P(116, "f", bgAffine2, block) \
    P(117, "f", bgAffine3, block) \
    P(118, "f", bgAffine4, block) \
    P(119, "f", bgAffine5, block) \
    P(120, "f", bgAffine6, block) \
    P(121, "i", causticsMode, block) \
    P(122, "i", specularColorMode, block) \
    P(123, "F", shadowAlpha, launch) \
    P(124, "i", shadowAlphaW, launch) \
    P(125, "i", shadowAlphaH, launch) \
    P(126, "i", shadowAlphaPad, launch) \
    P(127, "f", superInv, block) \
    P(128, "f", layerRotation, block) \
    P(129, "f", cachedField, block) \
    P(130, "f", refractionSharpen, block) \
    P(131, "2", gradNormals, block) \
    P(132, "i", kernelMask, launch) \
    P(133, "f", outlineWidth, block) \
    P(134, "f", outlineColorR, block) \
    P(135, "f", outlineColorG, block) \
    P(136, "f", outlineColorB, block) \
    P(137, "f", outlineOpacity, block) \
    P(138, "f", outlineScene, block) \
    P(139, "f", outlineLight, block) \
    P(140, "f", outlineLightSin, block) \
    P(141, "f", outlineLightNegCos, block) \
    P(142, "f", outlineSoftness, block) \
    P(143, "i", edgeRoundnessMode, block) \
    P(144, "f", roundness, block) \
    P(145, "f", fieldBlurRadius, block) \
    P(146, "4", localDepth, launch) \
    P(147, "F", shadowPlane, launch) \
    P(148, "i", shadowPlaneW, launch) \
    P(149, "4", studioTable, launch) \
    P(150, "f", customRoundness, block) \
    P(151, "f", c151, block) \
    P(152, "f", c152, block) \
    P(153, "f", c153, block) \
    P(154, "f", c154, block) \
    P(155, "f", c155, block) \
    P(156, "f", c156, block) \
    P(157, "f", c157, block) \
    P(158, "f", c158, block) \
    P(159, "f", c159, block) \
    P(160, "f", c160, block) \
    P(161, "f", c161, block) \
    P(162, "f", c162, block) \
    P(163, "f", c163, block) \
    P(164, "f", c164, block) \
    P(165, "f", c165, block) \
    P(166, "f", c166, block) \
    P(167, "f", c167, block) \
    P(168, "f", c168, block) \
    P(169, "i", c169, block) \
    P(170, "f", c170, block) \
    P(171, "i", c171, block) \
    P(172, "i", c172, block) \
    P(173, "i", c173, block) \
    P(174, "f", c174, block) \
    P(175, "i", c175, block) \
    P(176, "f", c176, block) \
    P(177, "i", c177, block) \
    P(178, "f", c178, block) \
    P(179, "f", c179, block) \
    P(180, "f", c180, block) \
    P(181, "f", c181, block) \
    P(182, "f", c182, block) \
    P(183, "f", localDepthCell, block) \
    P(184, "i", c184, block) \
    P(185, "f", c185, block) \
    P(186, "F", ltMap, state) \
    P(187, "i", outputOriginX, block) \
    P(188, "i", outputOriginY, block) \
    P(189, "f", cutPad, block) \
    P(190, "F", localDepthGrid, state) \
    P(191, "i", envLayerOffsetXFixed, block) \
    P(192, "i", envLayerOffsetYFixed, block) \
    P(193, "4", lensGrid, launch) \
    P(194, "i", lensGridCols, state) \
    P(195, "i", lensGridRows, state) \
    P(196, "f", lensGridCell, launch) \
    P(197, "f", c197, constant) \
    P(198, "f", c198, constant) \
    P(199, "f", c199, constant) \
    P(200, "f", c200, constant) \
    P(201, "f", c201, constant) \
    P(202, "f", c202, constant) \
    P(203, "f", c203, constant) \
    P(204, "f", c204, constant) \
    P(205, "f", c205, constant) \
    P(206, "f", c206, constant) \
    P(207, "f", c207, constant) \
    P(208, "f", edgeRefractionIntensity, block) \
    P(209, "f", polishedEdge, block) \
    P(210, "f", edgeRefractionBlur, block) \
    P(211, "f", bgScale, block) \
    P(212, "f", reservedZero2, block) \
    P(213, "f", reservedZero3, block) \
    P(214, "f", curvedEdgeRefraction, block) \
    P(215, "f", backdropDistance, block) \
    P(216, "f", outline2Width, block) \
    P(217, "f", outline2Opacity, block) \
    P(218, "f", outline2Softness, block) \
    P(219, "i", outlineFlags, block) \
    P(220, "F", fieldCopy, launch) \
    P(221, "f", edgeRefractionWidth, block) \
    P(222, "4", preBlur, launch) \
    P(223, "f", preBlurBudget, launch) \
    P(224, "f", c224, block) \
    P(225, "f", edgeRoundness, block) \
    P(226, "f", c226, block) \
    P(227, "f", fineDetailAmount, block) \
    P(228, "f", fineDetailSize, block) \
    P(229, "f", fineDetailRoundness, block) \
    P(230, "f", c230, block) \
    P(231, "f", c231, block) \
    P(232, "f", c232, block) \
    P(233, "f", c233, block) \
    P(234, "f", c234, block) \
    P(235, "f", c235, block) \
    P(236, "f", c236, block) \
    P(237, "f", c237, block) \
    P(238, "f", c238, block) \
    P(239, "f", c239, block) \
    P(240, "f", c240, block) \
    P(241, "f", c241, block) \
    P(242, "f", c242, block) \
    P(243, "f", c243, block) \
    P(244, "f", c244, block) \
    P(245, "f", c245, block) \
    P(246, "f", c246, block) \
    P(247, "f", c247, block) \
    P(248, "f", c248, block) \
    P(249, "f", c249, block) \
    P(250, "f", c250, block) \
    P(251, "f", c251, block) \
    P(252, "f", c252, block) \
    P(253, "f", c253, block) \
    P(254, "f", c254, block) \
    P(255, "f", c255, block) \
    P(256, "f", c256, block) \
    P(257, "f", c257, block) \
    P(258, "f", c258, block) \
    P(259, "f", c259, block) \
    P(260, "f", c260, block) \
    P(261, "f", c261, block) \
    P(262, "f", c262, block) \
    P(263, "f", c263, block) \
    P(264, "f", c264, block) \
    P(265, "f", c265, block)

